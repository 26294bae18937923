#pragma once
// Which ".drp" file belongs to the project Resolve has open: Resolve keeps its projects in its
// own database and reports only a project name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"
#include "core/catalog/projects.h"

namespace vellora {

// `text` with each of / \ : * ? " < > | replaced by "-", one character for one.
std::string dash_reserved_chars(std::string_view text);

// The first of `projects` whose name equals `name` trimmed, ASCII letters compared without
// regard to case; none when no project has that name.
const ProjectRow* find_project_by_name(const std::vector<ProjectRow>& projects, std::string_view name);

// The ".drp" file of the Resolve project `project_name`: the newest catalogued Resolve
// session of that name (version suffix aside), else the file of that name in the sessions
// folder of the catalogued project of that name (which need not exist yet); none otherwise.
std::optional<std::string> find_resolve_project_file(Connection& db, std::string_view project_name);

}  // namespace vellora
