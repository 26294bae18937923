#pragma once
// Reading the members of a zip archive one at a time, with bounds on how much any one
// member and the whole archive may decompress to, so a large or hostile archive
// can't exhaust memory.

#include <cstdint>
#include <filesystem>
#include <functional>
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

}  // namespace vellora
