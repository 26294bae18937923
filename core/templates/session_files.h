#pragma once
// The first file of a new DAW session: a copy of a template, a fresh REAPER project or a
// DAWproject file, named as the next free version in its folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/daw/daw.h"

namespace vellora {

// How a new session file was made; the front end tests for these texts.
inline constexpr std::string_view kMadeFromTemplate = "template";
inline constexpr std::string_view kMadeGenerated = "generated";
inline constexpr std::string_view kMadeDawproject = "dawproject";

// A session file or bundle just made, and how.
struct NewSessionFile {
  std::filesystem::path path;
  std::string how;
  // A DAWproject file made earlier that no DAW has saved a session from yet, given again
  // instead of a new one.
  bool waiting = false;
};

// "<base>_v<n>" with n one more than the highest version of `base` in the folder (files
// and folders alike, base compared ignoring ASCII case), padded to three digits. A folder
// that cannot be listed counts as empty.
std::string next_version_name(const std::filesystem::path& folder, std::string_view base);

// Makes the session's first file in `folder` (created with its parents) under the next
// version name of `base`: a copy of `template_path` (any DAW; its extension kept), else a
// generated REAPER project or a DAWproject file for the DAWs that open one; none for any
// other DAW. For a DAW that opens a DAWproject file, one such file of `base` already in the
// folder with no session saved from it (no other file of its name) is given back instead
// (`waiting`), so asking again never piles up files nobody opened. The file is finished under a hidden name
// and only then takes its version name, never replacing anything: a name taken meanwhile moves on to the next
// version. Errors: "template has no extension", those of `copyable_template`, "copying <template>" over the
// system's error, the system's error of a folder or write, the DAWproject writer's errors.
std::optional<NewSessionFile> new_daw_session_file(const std::filesystem::path& folder, std::string_view base,
                                                   Daw daw,
                                                   const std::optional<std::filesystem::path>& template_path,
                                                   uint32_t sample_rate);

// Creates `folder` and its missing parents; Error with the system's message.
void make_folders(const std::filesystem::path& folder);

// Writes `bytes` into a new file at `path` (exclusive create: an existing name fails with
// the system's error) and flushes it.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The file or folder a session template at `source` is copied from: `source` itself, or where it
// leads when it is a link to another entry inside its own folder. Throws Error, without waiting
// on anything, for a template that is missing, a link leading out of its folder, or anything
// but a plain file or a folder (a pipe, a socket, a device).
std::filesystem::path copyable_template(const std::filesystem::path& source);

// Copies a template file or bundle to `destination`, which must not exist yet. The source is
// taken as `copyable_template` takes it; links inside a bundle are recreated as links, never
// followed, so no link can make the copy endless. Sockets, pipes and devices inside a bundle
// are passed over, and a file is opened only once it is known to be a plain one. Errors: those
// of `copyable_template`, "copying <file>" over the system's error for a file, the system's
// error alone for a folder or link.
void copy_template_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vellora
