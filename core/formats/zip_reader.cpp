#include "core/formats/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {
namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

void for_each_zip_member(const std::filesystem::path& path, const ZipReadLimits& limits,
                         const ZipMemberVisitor& visit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("opening " + path_text(path), Error(std::system_category().message(errno)));
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!archive) {
    ::close(fd);  // zip_fdopen takes the descriptor only when it succeeds
    throw Error("reading the project archive", Error(zip_code_text(code)));
  }

  uint64_t used = 0;
  std::string content;
  char buffer[1 << 16];
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) throw Error(zip_error_strerror(zip_get_error(archive.get())));
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    std::string name = raw_name ? raw_name : "";
    if (name.ends_with('/') || name.ends_with('\\')) continue;

    content.clear();
    uint64_t want = limits.member_bytes;
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
      content.reserve(static_cast<size_t>(std::min<uint64_t>({stat.size, want, limits.total_bytes - used})));
    while (content.size() < want) {
      uint64_t room = want - content.size();
      zip_int64_t n = zip_fread(file.get(), buffer, room < sizeof buffer ? room : sizeof buffer);
      if (n < 0) throw Error(zip_error_strerror(zip_file_get_error(file.get())));
      if (n == 0) break;
      used += static_cast<uint64_t>(n);
      if (used > limits.total_bytes)
        throw Error("project archive is larger than " + std::to_string(limits.total_bytes) +
                    " bytes uncompressed");
      content.append(buffer, static_cast<size_t>(n));
    }
    visit(name, content);
  }
}

}  // namespace vellora
