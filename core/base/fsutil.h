#pragma once
// Small file and name helpers that nearly every subsystem uses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// Replaces the file at `path` with `bytes` so that a reader sees the old or the new contents,
// never a mixture: a uniquely named temporary file in the same folder (exclusive create) is
// written, given the old file's mode and extended attributes, flushed to disk, renamed over the
// target, and the folder is flushed. On failure the target is untouched, the temporary file is
// removed, and std::system_error carries the operating system's error of the failed step.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Gives the file open at `fd` the mode and extended attributes of the file at `target` (the one
// it is about to replace). Any failure only means the new file keeps its defaults, so nothing is
// reported; an attribute that can't be read or taken is left behind and the others still come.
void carry_attributes(const std::filesystem::path& target, int fd);

// Writes every byte to the descriptor, resuming after interruptions and short writes;
// std::system_error on failure.
void write_all(int fd, std::string_view bytes);

// `bytes` random bytes as lower-case hexadecimal, for unique temporary names.
std::string random_hex(size_t bytes);

// Any text made usable as a file or folder name: characters that file systems refuse become
// "-", control characters blanks, trailing dots and outer white space go, reserved device
// names get "_" appended, and nothing at all becomes "Untitled".
std::string sanitize_file_name(std::string_view name);

// sanitize_file_name, with dots and blanks at the start dropped as well: a folder or session
// Vellora names after a user's text must not come out hidden, where scans and file managers
// pass it over. Nothing left becomes "Untitled".
std::string sanitize_visible_name(std::string_view name);

// Makes the folder `relative` below `base` and every missing folder on the way, stepping down
// from `base` one folder at a time without following links (each opened with O_NOFOLLOW and
// O_DIRECTORY, each missing one made with mkdirat), so a link planted where a folder belongs
// never leads a writer somewhere else. `base` itself is taken as the caller chose it. A link where
// a folder is expected throws Error "{path} is a link, not a folder", anything else there
// "{path} isn't a folder"; a `relative` that climbs out of `base` or is absolute throws
// "{path} isn't inside {base}"; other failures "creating {path}" over the system's error.
// Returns base / relative, normalised.
std::filesystem::path make_folder_below(const std::filesystem::path& base,
                                        const std::filesystem::path& relative);

// The same walk as make_folder_below with nothing made: the folders of `relative` that exist
// are checked, and the walk ends at the first missing one. For a writer that makes the rest
// itself (the journal, which records each folder it makes).
std::filesystem::path check_folder_below(const std::filesystem::path& base,
                                         const std::filesystem::path& relative);

// Refuses a file or folder name that file systems can't hold (more than 255 bytes) with "That
// name is too long", before anything is made under it.
void check_name_length(std::string_view file_name);

// A file stem split into its base name and the number of a trailing version suffix.
struct VersionSplit {
  std::string base;
  std::optional<uint32_t> version;
  bool operator==(const VersionSplit&) const = default;
};

// Splits "Song_v3" into "Song" and 3: the suffix is one or more blanks, underscores, hyphens
// or dots, "v" or "V", and one to four digits ending the stem, after a base that is not empty
// once trimmed. Without such a suffix the whole trimmed stem is the base and there is no version.
VersionSplit split_version_suffix(std::string_view stem);

// Copies a file, a symbolic link (as a link with the same target text) or a whole folder tree,
// merging into an existing destination folder and replacing files of the same name.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// The user's folders as the environment names them; each absent when its variable is unset.
struct UserFolders {
  std::optional<std::filesystem::path> home;            // HOME, else USERPROFILE
  std::optional<std::filesystem::path> app_data;        // APPDATA
  std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA
};

// The user's folders from the environment; nothing is checked on disk.
UserFolders home_dir();

// The extension of the path's file name in ASCII lower case, without the dot: none for a
// name without a dot or whose only dot leads it, an empty text for a name ending in a dot.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// The modification time of `path` (following links) in whole Unix seconds; 0 when it cannot be
// read or lies before the epoch.
uint64_t file_modified_secs(const std::filesystem::path& path);

}  // namespace vellora
