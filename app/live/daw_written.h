#pragma once
// A DAW's word that it did something, checked against what Vellora can read back. A DAW can
// answer that a save, an export or a bounce finished when nothing reached the disk (a folder it
// can't write, a dialog it dismissed itself), or act on another project than the one the user
// meant (switched a moment before), so no answer says a file was made, and nothing is
// catalogued, until the file is there and is the one asked for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// "<DAW> said it finished, but <file> isn't there." when `file` is no file now; none when it
// is. `daw` is the DAW's name as the user knows it.
std::optional<std::string> missing_after_daw(std::string_view daw, const std::filesystem::path& file);

// Throws Error with that sentence when `file` is no file now.
void expect_written_by_daw(std::string_view daw, const std::filesystem::path& file);

// What a file was before a DAW was asked to write it: enough to tell afterwards whether this
// action wrote it (a save in place moves the write time; an atomic replace changes the inode).
struct FileStamp {
  bool exists = false;
  std::int64_t modified_ns = 0;
  std::uintmax_t size = 0;
  std::uintmax_t inode = 0;
  std::uintmax_t device = 0;
};

// The stamp of `file` now, links followed; `exists` false when nothing readable is there.
FileStamp file_stamp(const std::filesystem::path& file);

// True when `file` is a regular file now and differs from `before` (new, rewritten or replaced).
bool written_since(const FileStamp& before, const std::filesystem::path& file);

// True when both name one file on disk (device and inode), or, when either is missing, the same
// path once normalised.
bool same_session_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The name the user knows a session by in messages: its file name without the extension.
std::string session_display_name(const std::filesystem::path& session);

// The refusal when the DAW has another session open than the one the action names:
// "<DAW> has <open> open now, not <meant>." ("<DAW> has no project open now, not <meant>."
// when it has none).
std::string other_session_open_message(std::string_view daw, const std::filesystem::path& open,
                                       const std::filesystem::path& meant);

}  // namespace vellora
