#pragma once
// The folders inside a project: listing them two levels deep for filing, and
// copying a file into the project under a name that clashes with nothing.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// The project's folders as relative paths, two levels deep: top-level folders
// (links followed; names starting with "." and the sessions folder left out), each
// followed by its own subfolders ("Media", "Media/Audio", ...), byte order. A DAW's own
// folders beside its session file ("peaks" next to an Ardour session) are left out. A
// folder that cannot be listed gives nothing (at the top) or no children.
std::vector<std::string> list_project_folders(const std::filesystem::path& project_folder,
                                              std::string_view sessions_folder);

// The subfolders of `top` as "top/<name>", leaving out names that start with ".", byte order.
std::vector<std::string> relative_folder_path(const std::filesystem::path& project_folder,
                                              const std::string& top);

// The folder list of the catalogued project `id`; Error "Project not found".
std::vector<std::string> project_folders(Connection& db, std::string_view id);

// Copies `file` into the project's subfolder for its kind under its own name, or
// "<stem> (2)<ext>", "(3)" ... when taken, and returns the copy's path. A copy never
// replaces an existing file, even when two copies of one name run at once.
std::filesystem::path copy_into_project(const std::filesystem::path& project_folder,
                                        const std::filesystem::path& file);

}  // namespace vellora
