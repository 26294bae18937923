#pragma once
// The file routines under the journaled operations and their undo: flushes, renames that never
// replace, copies that never overwrite, and whole-file installs through a temporary file.
// Failures throw std::system_error (or Error with a context where noted).

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/fsutil.h"
#include "core/journal/op.h"

namespace vellora {

// Throws Error naming the path when its bytes are not UTF-8: the journal stores paths as text
// and a lossy path would make its undo act on a different name.
void require_utf8_path(const std::filesystem::path& path);
// The path as journal text (its bytes, which require_utf8_path has checked).
std::string journal_text(const std::filesystem::path& path);

// Something is at the path, a dangling symbolic link included.
bool something_at(const std::filesystem::path& path);
// Something is at the path, following symbolic links (a dangling link is nothing).
bool exists_following(const std::filesystem::path& path);

// Flushes the file to stable storage, retrying when a signal interrupts.
void flush_file(int fd);
// Flushes a folder's entries; file systems that cannot flush a folder are passed over.
void flush_folder(const std::filesystem::path& folder);

// Renames `from` to `to`, failing with EEXIST rather than replacing anything at `to`.
void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The stamp of a regular file (following links); none for anything else.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
FileStamp stamp_of(const struct stat& info);

// Copies a file (bytes, permission bits and modification time), a symbolic link (as a link) or a
// folder with everything in it to `to`, which must not exist: every file and folder is made
// exclusively and every file flushed. Returns the stamp of the copy when it is a regular file.
// Errors carry the contexts "reading {}", "copying {}" and "copying the link {}".
std::optional<FileStamp> copy_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies one file (following links) to `to`, made exclusively: its bytes, permission bits and
// modification time, flushed (unless `flush` is false: the caller flushes a group of copies
// together). Returns the copy's stamp.
FileStamp copy_file_exclusive(const std::filesystem::path& from, const std::filesystem::path& to,
                              bool flush = true);

// Removes whatever is at the path, a folder with everything in it, never following links;
// errors are ignored. Only for the journal's own temporary copies.
void remove_leftover(const std::filesystem::path& path);

// A fresh hidden name beside `target` for a temporary copy of it, ending in ".vellora-partial".
std::filesystem::path partial_path_for(const std::filesystem::path& target);

// What an install gives the new file besides its bytes.
struct InstallOptions {
  // The modification time to give it; none keeps the time of the write.
  std::optional<struct timespec> mtime;
  // Where the permission bits come from when nothing is at the target yet.
  std::optional<std::filesystem::path> mode_from;
};

// Puts a whole new file at `target`: `fill` writes the content to `temp` (created exclusively),
// which gets the old target's permission bits and extended attributes, the given time, a flush,
// and then takes the target's place in one rename; the folder is flushed. On failure the
// temporary file is removed and the target is untouched.
void install_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                  const std::function<void(int fd)>& fill, const InstallOptions& options = {});

// install_file's first half for a group of installs: writes `temp` the same way but leaves its
// flush to the caller, which flushes the group's files together before renaming each over its
// target and then flushes their folders.
void write_install_unflushed(const std::filesystem::path& target, const std::filesystem::path& temp,
                             const std::function<void(int fd)>& fill, const InstallOptions& options = {});

// Copies the rest of one descriptor into another.
void copy_fd(int from, int to);

}  // namespace vellora
