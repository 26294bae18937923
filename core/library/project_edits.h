#pragma once
// Edits of a project's record made from the project page: a unit's stage, the
// project's status, a new unit. Each changes the folder's own record and rescans
// the folder so the catalogue follows.

#include <string_view>
#include <vector>

namespace vellora {

class Connection;
struct Template;

// Sets the stage of the first unit whose folder is `folder`. Errors: "Project not
// found", "Unit not found", and those of reading, writing and rescanning.
void set_unit_stage(Connection& db, std::string_view id, std::string_view folder, std::string_view stage);

// Sets the project's status. Errors: "Project not found" and those of the steps.
void set_project_status(Connection& db, std::string_view id, std::string_view status);

// Adds a unit named `name` (trimmed) with the next number, its folder under the
// sessions folder, and the project's first stage ("Active" without stages).
// Errors: "Give it a name", "Project not found" and those of the steps.
void add_unit(Connection& db, const std::vector<Template>& templates, std::string_view id,
              std::string_view name);

}  // namespace vellora
