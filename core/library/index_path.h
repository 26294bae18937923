#pragma once
// Bringing the catalogue up to date for one path that changed on disk.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vellora {

class Connection;

// What `index_path` changed; every value but Unchanged is a change of the catalogue.
enum class IndexOutcome { SessionsChanged, ProjectChanged, Unchanged };

// True when a folder between the deepest base folder holding `path` and the path's
// own name is hidden (its name begins with "."). The path's own name is not looked at.
bool in_hidden_folder(const std::filesystem::path& path, const std::vector<std::filesystem::path>& bases);

// Writes or deletes the session row of `path`, rescans a folder that appeared or
// changed, removes the rows of what vanished. Throws the catalogue's error.
IndexOutcome index_path(Connection& db, const std::filesystem::path& path, int64_t generation);

}  // namespace vellora
