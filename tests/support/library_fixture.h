#pragma once
// Small builders for catalogue tests: a fresh catalogue in a temporary folder,
// session rows and project records.

#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/records/project_meta.h"
#include "support/temp_dir.h"

namespace vellora::test {

// A catalogue file in its own temporary folder.
struct CatalogueFixture {
  TempDir dir;
  Connection db = open_catalogue(dir / "index.sqlite");
};

// Takes the projects table back to its form before cards were stored (schema 3): the card
// columns and the triggers that read them go, the version is left to the caller.
inline void drop_card_columns(Connection& db) {
  db.execute_batch(
      "DROP TRIGGER projects_card_stale; DROP TRIGGER projects_changes_update; "
      "ALTER TABLE projects DROP COLUMN card; "
      "ALTER TABLE projects DROP COLUMN client_key; ALTER TABLE projects DROP COLUMN units_done; "
      "ALTER TABLE projects DROP COLUMN units_total;");
}

// A session row for `path` ("/lib/P/Song v2.rpp"): name, dir and daw derived from it.
inline SessionRow session_row(const std::string& path, int64_t modified,
                              std::optional<std::string> project_id = {},
                              std::optional<uint32_t> version = {},
                              std::optional<std::string> unit_folder = {}, std::string base_name = "") {
  std::filesystem::path p(path);
  SessionRow row;
  row.path = path;
  row.daw = p.extension() == ".als" ? "ableton" : "reaper";
  row.name = p.filename().string();
  row.base_name = base_name.empty() ? p.stem().string() : base_name;
  row.version = version;
  row.dir = p.parent_path().string();
  row.size = 100;
  row.modified = modified;
  row.project_id = std::move(project_id);
  row.unit_folder = std::move(unit_folder);
  return row;
}

// A minimal valid project record.
inline ProjectMeta project_meta(const std::string& id, const std::string& name,
                                const std::string& client = "") {
  ProjectMeta meta;
  meta.id = id;
  meta.name = name;
  meta.client = client;
  meta.category = "Music";
  meta.unit_label = "Track";
  meta.created_at = "2025-01-01T00:00:00+00:00";
  return meta;
}

}  // namespace vellora::test
