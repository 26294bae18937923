#pragma once
// Importing dropped files into a project: copies, never moves, each into the
// subfolder that suits its kind.

#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class Connection;

// Copies each of `paths`, in order, into the project `id` and returns the copies'
// paths; stops at the first failure, keeping the copies made before it. Error
// "Project not found" before anything is copied.
std::vector<std::string> import_to_project(Connection& db, std::string_view id,
                                           const std::vector<std::string>& paths);

}  // namespace vellora
