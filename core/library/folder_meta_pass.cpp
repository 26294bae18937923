#include "core/library/folder_meta_pass.h"

#include "core/base/log.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/settings.h"
#include "core/records/finder_tags.h"

namespace vellora {

void run_folder_meta_pass(const std::filesystem::path& db_path) {
  std::optional<Connection> db;
  try {
    db.emplace(open_catalogue(db_path));
  } catch (const std::exception&) {
    return;  // the marker stays absent, so the pass runs at the next start
  }
  if (read_folder_meta_done(*db)) return;
  std::vector<ProjectRow> projects;
  try {
    projects = list_projects_query(*db);
  } catch (const std::exception& e) {
    log_error("tagging project folders: ", e);
    return;  // not marked done, so the pass runs at the next start
  }
  for (const auto& project : projects) {
    try {
      apply_finder_metadata(project.path, project.meta);
    } catch (const std::exception&) {
      // A folder that can't take the tags (read-only, on a drive that is away) keeps its
      // own; the tags are written again whenever the project record changes.
    }
  }
  try {
    store_setting(*db, setting_key::folder_meta_v1, "1");
  } catch (const std::exception& e) {
    // The pass then runs again at the next start, which changes nothing already tagged.
    log_error("marking project folders as tagged: ", e);
  }
}

}  // namespace vellora
