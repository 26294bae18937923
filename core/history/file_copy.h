#pragma once
// Copying one file's content and permission bits into a new name without a reader ever
// seeing a half-written copy: the bytes go to a temporary name, are flushed, and only
// then take the final name.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellora {

// Names that end this way are copies in progress; the watcher and the history listing
// pass them over, and a later copy to the same place replaces them.
inline constexpr const char* kPartialSuffix = ".vellora-partial";

// How `copy_file_flushed` creates and finishes its destination.
struct FileCopyOptions {
  // Modification time to give the copy, in nanoseconds since the epoch.
  std::optional<int64_t> modified_ns;
  // Flush the data before returning; a caller that flushes a group of copies together turns
  // it off and flushes before the copies take their final names.
  bool flush = true;
};

// Copies the bytes and permission bits of the regular file `source` into the new file
// `destination` (EEXIST when it exists),
// as a copy-on-write clone where the file system has them, else through the kernel, else
// by reading and writing, then flushes the data to disk. On failure the destination is
// removed and std::system_error carries the failed step's error.
void copy_file_flushed(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const FileCopyOptions& options = {});

// A fresh temporary name for a copy headed for `destination`, in the same folder and
// ending in ".vellora-partial": "<folder>/.<name>.<random>.vellora-partial".
std::filesystem::path partial_name_for(const std::filesystem::path& destination);

// Gives `from` the name `to` unless something is there already: false (and `from`
// left in place) when `to` exists. Other failures throw std::system_error.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies into a fresh temporary name beside `destination` and renames it over whatever is
// there; the temporary is removed on any failure.
void copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vellora
