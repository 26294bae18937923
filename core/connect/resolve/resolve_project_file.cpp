#include "core/connect/resolve/resolve_project_file.h"

#include <filesystem>

#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/catalog/sessions.h"

namespace vellora {

std::string dash_reserved_chars(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '-';
        break;
      default:
        break;
    }
  }
  return out;
}

const ProjectRow* find_project_by_name(const std::vector<ProjectRow>& projects, std::string_view name) {
  const std::string wanted = trim(name);
  for (const auto& project : projects) {
    if (ascii_equal_ignoring_case(project.meta.name, wanted)) return &project;
  }
  return nullptr;
}

std::optional<std::string> find_resolve_project_file(Connection& db, std::string_view project_name) {
  const std::string name = trim(project_name);
  if (name.empty()) return std::nullopt;

  std::vector<SessionRow> sessions;
  try {
    sessions = sessions_of_daw(db, "resolve");
  } catch (const std::exception&) {
    // A query that fails counts as nothing catalogued; the round goes on without a path.
  }
  const SessionRow* newest = nullptr;
  for (const auto& row : sessions) {
    const std::string stem = std::filesystem::path(row.path).stem().string();
    if (!ascii_equal_ignoring_case(split_version_suffix(stem).base, name)) continue;
    if (newest == nullptr || row.modified > newest->modified) newest = &row;
  }
  if (newest != nullptr) return newest->path;

  std::vector<ProjectRow> projects;
  try {
    projects = list_projects_query(db);
  } catch (const std::exception&) {
    // As above: no project list means no project of that name.
  }
  const ProjectRow* project = find_project_by_name(projects, name);
  if (project == nullptr) return std::nullopt;
  // A record from another machine whose sessions folder leads outside its project gives none.
  auto folder = sessions_dir(project->path, project->meta);
  if (!folder) return std::nullopt;
  return (*folder / (dash_reserved_chars(project_name) + ".drp")).string();
}

}  // namespace vellora
