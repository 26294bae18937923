#pragma once
// Small helpers shared by the session reader tests.

#include <zip.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/parse/summary.h"
#include "support/message_of.h"

namespace vellora::test {

// The full error text `body` throws, or "no error".
inline std::string error_of(const std::function<void()>& body) {
  return message_of(body, "no error");
}

// `media` in the order a finished summary keeps: by path, byte for byte. Expectations
// that mix fixed paths with ones under a temporary folder go through this, since where
// the temporary folder sorts depends on where the tree was checked out.
inline std::vector<MediaRef> by_path(std::vector<MediaRef> media) {
  std::stable_sort(media.begin(), media.end(),
                   [](const MediaRef& a, const MediaRef& b) { return a.path < b.path; });
  return media;
}

// One entry of a test zip archive: a folder when `folder` is set; encrypted with
// `password` when one is given.
struct ZipEntry {
  std::string name;
  std::string content;
  bool folder = false;
  const char* password = nullptr;
};

// Writes a zip archive holding `entries`, in order.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("can't create test archive " + path.string());
  for (const auto& e : entries) {
    if (e.folder) {
      zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index >= 0 && e.password)
      zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, e.password);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("can't write test archive " + path.string());
}

}  // namespace vellora::test
