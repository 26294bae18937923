#pragma once
// Numbered versions of a session: Song.rpp, Song_v001.rpp, Song_v002.rpp are versions of
// one song whose base name is Song. The next number in a folder, the version file name,
// and copying a file back into a session's folder as its next version.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vellora {

// The stem a folder entry is numbered by: its name up to the last dot; the whole name when
// it has no dot or only a leading one; ".." is its own stem. Invalid UTF-8 becomes U+FFFD.
std::string next_entry_stem(std::string_view name);

// One more than the highest version of `base` among the folder's entries (files and folders
// alike, any extension), 1 when none has one. A base counts when it has the same length in
// bytes and equals `base` with ASCII letters compared without regard to case. Throws
// Error when the folder cannot be listed.
uint32_t next_version_number(const std::filesystem::path& folder, std::string_view base);

// "Song_v001", "Song_v1234": the base, "_v" and the number padded to three digits; with an
// extension, "." and the extension follow.
std::string version_file_name(std::string_view base, uint32_t number, std::string_view extension);

// Copies the file at `source` into the session's folder as the session's next version
// (its base, the next number, its extension) and returns the new path. Never overwrites:
// a name that exists fails with "<path> already exists", one taken while copying moves on
// to the next number. Errors: "No folder" for a path without a parent, the system's
// message for a folder that cannot be listed or a copy that fails.
std::filesystem::path save_as_next_version(const std::filesystem::path& source,
                                           const std::filesystem::path& session);

// The path and number of the next version of `session` in its folder with `extension`;
// a folder that cannot be listed counts as empty.
std::pair<std::filesystem::path, uint32_t> live_save_version_name(const std::filesystem::path& session,
                                                                  std::string_view extension);

}  // namespace vellora
