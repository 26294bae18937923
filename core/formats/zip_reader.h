#pragma once
// Reading the members of a zip archive one at a time, with bounds on how much any one
// member and the whole archive may decompress to, so a large or hostile archive
// can't exhaust memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// How much of an archive is read.
struct ZipReadLimits {
  // Bytes read of any one member; the rest of a longer member is left unread.
  uint64_t member_bytes = uint64_t{128} << 20;
  // Bytes decompressed from the whole archive; reading more fails.
  uint64_t total_bytes = uint64_t{1} << 30;
};

// Called with each file member's name (as stored, with any folder part) and its
// content, in directory order; the content is only valid during the call.
using ZipMemberVisitor = std::function<void(const std::string& name, std::string_view content)>;

// Visits every file member of the archive at `path`; folder entries are skipped.
// Fails with "opening " + path (the system's reason as cause), "reading the project
// archive" (the archive reader's reason as cause), an entry's own read error, or,
// past `limits.total_bytes`, "project archive is larger than N bytes uncompressed".
void for_each_zip_member(const std::filesystem::path& path, const ZipReadLimits& limits,
                         const ZipMemberVisitor& visit);

// An open zip archive whose entries are looked up by exact name and read one at a time.
class ZipArchive {
 public:
  // Takes over `fd` (closed in every case). Fails with the archive reader's reason
  // when the file isn't a zip archive.
  explicit ZipArchive(int fd);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;

  // The index of the file entry named exactly `name`, or none.
  std::optional<uint64_t> find(const std::string& name) const;
  // The entry's size uncompressed as its header states it, and whether it is stored.
  uint64_t stated_size(uint64_t index) const;
  bool is_stored(uint64_t index) const;
  // The whole entry; fails when it holds more than `limit` bytes, and on a damaged
  // entry or a checksum that doesn't match.
  std::string read(uint64_t index, uint64_t limit) const;
  // Streams the entry into `fd` in 8 KiB blocks and returns how many bytes it wrote;
  // fails like `read`, or, when writing fails, with a std::system_error holding the
  // system's error, so a caller can tell its own disk's fault from the archive's.
  uint64_t copy_to(uint64_t index, int fd, uint64_t limit) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace vellora
