#pragma once
// Which ".drp" file belongs to the project Resolve has open: Resolve keeps its projects in its
// own database and reports only a project name.

#include <filesystem>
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

// Where the ".drp" files of a Resolve project go, as far as Vellora can tell.
struct ResolveProjectFile {
  // The file; none when Vellora doesn't know it or can't tell.
  std::optional<std::string> path;
  // The folders that each hold a project of that name, when there are several and nothing
  // tells which one Resolve has open ("Trailer" of two clients); empty otherwise.
  std::vector<std::string> alike;
};

// The ".drp" file of the Resolve project `project_name`. Resolve reports only a name, and names
// like "Trailer" repeat across clients, so the files are looked for only in `recorded_folder`
// when Vellora recorded one for the project: the newest catalogued Resolve session of that name
// (version suffix aside) there, else the file of that name there. Without one: the newest such
// session when all of them lie in one folder, else the file of that name in the sessions folder
// of the one catalogued project of that name (which need not exist yet); several folders or
// projects of the name give `alike` and no file.
ResolveProjectFile find_resolve_project_file(
    Connection& db, std::string_view project_name,
    const std::optional<std::filesystem::path>& recorded_folder = std::nullopt);

// "Vellora can't tell which “Trailer” Resolve has open: there is one in <a> and one in <b>. ..."
std::string resolve_projects_alike_message(std::string_view project_name,
                                           const std::vector<std::string>& folders);

}  // namespace vellora
