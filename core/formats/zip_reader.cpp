/*
 * Reads zip archives through libzip in two ways: one function walks a whole archive and hands each
 * member's content to a callback, while ZipArchive keeps an archive open for lookups by name and
 * reads by index. Sizes stated in the archive serve only as hints for reserving memory; the limits
 * are checked against the bytes that really come out. The walk cuts a long member short and fails
 * only past the total, whereas ZipArchive fails as soon as an entry passes its limit.
 */
#include "core/formats/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {
namespace {

// zip_discard drops the handle without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// For a failed open there is no archive handle to ask, only a code. The text is copied into a
// string before zip_error_fini releases what it may point to.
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

  // Runs across all members, unlike `content`, which starts afresh for each one.
  uint64_t used = 0;
  std::string content;
  char buffer[1 << 16];
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Declared inside the loop, so each member is closed before the next is opened and before the
    // archive is discarded.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) throw Error(zip_error_strerror(zip_get_error(archive.get())));
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    // libzip returns null when it has no name to give, and a std::string can't be built from null.
    std::string name = raw_name ? raw_name : "";
    if (name.ends_with('/') || name.ends_with('\\')) continue;

    // One string is reused for all members, which is why the visitor's view ends with the call.
    content.clear();
    uint64_t want = limits.member_bytes;
    zip_stat_t stat;
    // The reservation is capped by both limits, so a huge stated size can't force a huge
    // allocation. The subtraction can't wrap, because `used` passing the total has already thrown.
    if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
      content.reserve(static_cast<size_t>(std::min<uint64_t>({stat.size, want, limits.total_bytes - used})));
    while (content.size() < want) {
      // Asking for no more than `room` makes the member stop exactly at its limit: with 100000
      // allowed, a full first read of 65536 leaves 34464 for the next.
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

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  // The archive is null when opening failed and the constructor threw.
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

ZipArchive::ZipArchive(int fd) : handle_(std::make_unique<Handle>()) {
  int code = 0;
  handle_->archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!handle_->archive) {
    ::close(fd);  // zip_fdopen takes the descriptor only when it succeeds
    throw Error(zip_code_text(code));
  }
}

// These are defaulted here because unique_ptr needs the complete Handle to delete it, and the
// header only declares it. A moved-from ZipArchive has no handle and may only be destroyed or
// assigned to.
ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;

std::optional<uint64_t> ZipArchive::find(const std::string& name) const {
  zip_int64_t index = zip_name_locate(handle_->archive, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<uint64_t>(index);
}

uint64_t ZipArchive::stated_size(uint64_t index) const {
  zip_stat_t stat;
  // libzip marks in `valid` which fields it filled in. An unknown size comes back as 0, the same
  // as for an empty entry.
  if (zip_stat_index(handle_->archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
  return stat.size;
}

bool ZipArchive::is_stored(uint64_t index) const {
  zip_stat_t stat;
  if (zip_stat_index(handle_->archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_METHOD))
    return false;
  return stat.comp_method == ZIP_CM_STORE;
}

namespace {

// Reads an entry block by block, handing each block to `sink`; at most `limit` bytes.
template <typename Sink>
void read_entry(zip_t* archive, uint64_t index, uint64_t limit, std::size_t block, Sink&& sink) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) throw Error(zip_error_strerror(zip_get_error(archive)));
  std::vector<char> buffer(block);
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) throw Error(zip_error_strerror(zip_file_get_error(file.get())));
    if (n == 0) return;
    // The limit is checked before the block is handed on, so the sink never gets bytes past it,
    // though it keeps earlier blocks. With a limit of 10000 and full blocks of 8192, a 12000-byte
    // entry fails at its second block, after copy_to has written 8192 bytes.
    total += static_cast<uint64_t>(n);
    if (total > limit) throw Error("the entry is larger than " + std::to_string(limit) + " bytes");
    sink(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ZipArchive::read(uint64_t index, uint64_t limit) const {
  std::string content;
  content.reserve(static_cast<std::size_t>(std::min<uint64_t>(stated_size(index), limit)));
  read_entry(handle_->archive, index, limit, 1 << 16,
             [&](const char* data, std::size_t size) { content.append(data, size); });
  return content;
}

uint64_t ZipArchive::copy_to(uint64_t index, int fd, uint64_t limit) const {
  uint64_t copied = 0;
  read_entry(handle_->archive, index, limit, 8192, [&](const char* data, std::size_t size) {
    // write may take only part of a block, so the rest is offered again until none is left; a call
    // interrupted by a signal is simply repeated.
    while (size > 0) {
      ssize_t wrote = ::write(fd, data, size);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::system_category());
      }
      data += wrote;
      size -= static_cast<std::size_t>(wrote);
      copied += static_cast<uint64_t>(wrote);
    }
  });
  return copied;
}

}  // namespace vellora
