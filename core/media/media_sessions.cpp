/*
 * Answers questions about a session from the catalogue for the media report and for gathering. The
 * lookups of versions and of the project folder catch a failing catalogue and fall back to the
 * session alone or to no folder, while the list of roots lets the error through.
 */
#include "core/media/media_sessions.h"

#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/sessions.h"

namespace vellora {

namespace fs = std::filesystem;

std::vector<fs::path> sibling_versions(Connection& db, const fs::path& session) {
  std::string folder = path_text(session.parent_path());
  std::string base = split_version_suffix(path_text(session.stem())).base;
  std::vector<SessionRow> rows;
  try {
    rows = sessions_in_dir(db, folder);
  } catch (const std::exception&) {
    // Without the catalogue the session still gets a report of itself.
  }
  std::vector<fs::path> out = {session};
  for (const auto& row : rows) {
    if (row.daw != "reaper" || !ascii_equal_ignoring_case(row.base_name, base)) continue;
    // The session is already first in the list, so its own catalogue row is dropped here or it
    // would be reported twice.
    if (same_components(fs::path(row.path), session)) continue;
    out.emplace_back(row.path);
  }
  return out;
}

std::optional<fs::path> owning_project_folder(Connection& db, const fs::path& session) {
  std::optional<std::string> folder;
  try {
    auto row = get_session(db, path_text(session));
    if (row && row->project_id) folder = get_project_path(db, *row->project_id);
  } catch (const std::exception&) {
    // Without the catalogue the session's own folder stands for the project, as for a loose one.
    return std::nullopt;
  }
  // A project row whose folder doesn't hold this path counts as no project, which leaves
  // classify_session_texts to use the session's own folder.
  if (!folder || !lies_inside(session, fs::path(*folder))) return std::nullopt;
  return fs::path(*folder);
}

std::vector<std::string> list_root_paths(Connection& db) {
  std::vector<std::string> out;
  for (auto& root : list_root_rows(db)) out.push_back(std::move(root.path));
  return out;
}

}  // namespace vellora
