#pragma once
// The catalogue data the media report and gathering work from: a session's saved versions and
// the root folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// The session and its other catalogued REAPER versions in the same folder (same base name,
// ASCII case ignored), the given path first and the others newest first. A failing query
// leaves only the given path.
std::vector<std::filesystem::path> sibling_versions(Connection& db, const std::filesystem::path& session);

// The folder of the catalogued project the session belongs to, when it belongs to one and lies
// inside that folder; none otherwise, or when the catalogue can't say.
std::optional<std::filesystem::path> owning_project_folder(Connection& db,
                                                           const std::filesystem::path& session);

// The paths of every catalogued root, by kind, then path. Throws the catalogue's error.
std::vector<std::string> list_root_paths(Connection& db);

}  // namespace vellora
