#include "core/parse/ableton_media.h"

#include <algorithm>
#include <filesystem>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/formats/gzip.h"
#include "core/formats/xml.h"
#include "core/formats/xml_stream.h"
#include "core/parse/ableton_refs.h"
#include "core/parse/session_file.h"
#include "core/parse/summary.h"

namespace vellora {

namespace {

namespace fs = std::filesystem;

// A set whose XML is at most this large is decompressed whole and read in memory; a larger one
// is read piece by piece, as the summary reader reads it.
constexpr std::size_t kWholeBytes = std::size_t{4} << 20;

struct MediaHandler {
  const fs::path& folder;
  std::vector<std::string>& paths;
  live::FileRefReader file_ref;

  void start(const XmlTag& tag, const XmlElementStack& stack) { (void)file_ref.start(tag, stack); }

  void end(std::string_view name, const XmlElementStack&) {
    if (name != "FileRef") return;
    auto chosen = file_ref.end_file_ref();
    if (!chosen) return;
    // As `media_ref_at` names the file: written absolute (here or on Windows) as it stands,
    // otherwise inside the set's folder.
    std::string_view text = *chosen;
    if ((!text.empty() && text.front() == '/') || is_foreign_absolute_path(text)) {
      paths.push_back(path_text(fs::path(text)));
    } else if (text.empty()) {
      paths.push_back(path_text(folder));
    } else {
      paths.push_back(path_text(folder / fs::path(text)));
    }
  }
};

}  // namespace

std::vector<std::string> live_set_media_paths(const std::string& path, std::size_t max_bytes) {
  // The same refusals as the summary reader's: not a regular file, or larger than a set can be.
  check_session_file(Daw::ableton, path);
  fs::path folder = session_folder(path);
  std::vector<std::string> paths;
  MediaHandler handler{folder, paths, {}};
  std::size_t whole_limit = std::min(kWholeBytes, max_bytes);
  // Most sets are small: decompressed in one go into one buffer, without the stream's buffers.
  std::string xml = gunzip_file(path, whole_limit, kDamagedLiveSet);
  if (xml.size() <= whole_limit) {
    with_context("reading Live Set XML", [&] { walk_xml(xml, handler); });
  } else {
    xml = std::string();
    GzipLimitedSource source(
        path, kDamagedLiveSet, max_bytes,
        Error("Live Set is larger than " + std::to_string(max_bytes) + " bytes uncompressed"));
    XmlStreamReader reader([&](char* buffer, std::size_t capacity) { return source.read(buffer, capacity); });
    source.run([&] { with_context("reading Live Set XML", [&] { walk_xml_stream(reader, handler); }); });
  }
  // In the order and with the repeats the finished summary has: by path, each once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace vellora
