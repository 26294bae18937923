/*
 * Works out the .drp path for a Resolve project known by its name. Catalogued sessions are
 * searched first; only when none matches and no folder was recorded is a path built from the
 * sessions folder of a project with that name, so the file need not exist. A name that fits
 * several folders gives no path but those folders, which can then be worded for the user.
 */
#include "core/connect/resolve/resolve_project_file.h"

#include <filesystem>
#include <set>

#include "core/base/fsutil.h"
#include "core/base/path_key.h"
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

// Only `name` is trimmed, and the first match in list order wins. The pointer leads into
// `projects`, so it is valid only while that vector stays unchanged.
const ProjectRow* find_project_by_name(const std::vector<ProjectRow>& projects, std::string_view name) {
  const std::string wanted = trim(name);
  for (const auto& project : projects) {
    if (ascii_equal_ignoring_case(project.meta.name, wanted)) return &project;
  }
  return nullptr;
}

ResolveProjectFile find_resolve_project_file(Connection& db, std::string_view project_name,
                                             const std::optional<std::filesystem::path>& recorded_folder) {
  const std::string name = trim(project_name);
  if (name.empty()) return {};
  const std::string file_name = dash_reserved_chars(project_name) + ".drp";

  std::vector<SessionRow> sessions;
  try {
    sessions = sessions_of_daw(db, "resolve");
  } catch (const std::exception&) {
    // A query that fails counts as nothing catalogued; the round goes on without a path.
  }
  const SessionRow* newest = nullptr;
  std::set<std::string> folders;
  for (const auto& row : sessions) {
    const std::filesystem::path path(row.path);
    if (!ascii_equal_ignoring_case(split_version_suffix(path.stem().string()).base, name)) continue;
    if (recorded_folder && path_key(path.parent_path()) != path_key(*recorded_folder)) continue;
    // Being a set, this counts several versions in one folder once: two files in /a and one in /b
    // give two folders, which is ambiguous.
    folders.insert(path_text(path.parent_path()));
    if (newest == nullptr || row.modified > newest->modified) newest = &row;
  }
  // The rows were already limited to the recorded folder, so there is always one answer: its
  // newest match, or the path the file would have there.
  if (recorded_folder) {
    return {newest != nullptr ? newest->path : path_text(*recorded_folder / file_name), {}};
  }
  if (folders.size() > 1) return {std::nullopt, {folders.begin(), folders.end()}};
  if (newest != nullptr) return {newest->path, {}};

  std::vector<ProjectRow> projects;
  try {
    projects = list_projects_query(db);
  } catch (const std::exception&) {
    // As above: no project list means no project of that name.
  }
  std::vector<std::string> named;
  std::optional<std::string> file;
  for (const auto& project : projects) {
    if (!ascii_equal_ignoring_case(project.meta.name, name)) continue;
    // A record from another machine whose sessions folder leads outside its project gives none.
    auto folder = sessions_dir(project.path, project.meta);
    if (!folder) continue;
    named.push_back(path_text(*folder));
    file = path_text(*folder / file_name);
  }
  // `file` holds the last match, which past this check is the only one; with no match both results
  // are empty.
  if (named.size() > 1) return {std::nullopt, std::move(named)};
  return {file, {}};
}

std::string resolve_projects_alike_message(std::string_view project_name,
                                           const std::vector<std::string>& folders) {
  std::string out =
      "Vellora can't tell which \u201c" + trim(project_name) + "\u201d Resolve has open: there is one in ";
  for (size_t i = 0; i < folders.size(); ++i) {
    // Folders a, b and c read "one in a, one in b and one in c".
    if (i > 0) out += i + 1 == folders.size() ? " and one in " : ", one in ";
    out += folders[i];
  }
  return out + ". Give one of them another name in Resolve, so Vellora can tell them apart.";
}

}  // namespace vellora
