#include "core/catalog/backups_table.h"

#include "core/base/clock.h"
#include "core/base/json_out.h"

namespace vellora {

BackupRow backup_from_row(const Statement& row) {
  return BackupRow{row.column_text(0),  row.column_text(1),  row.column_int64(2),
                   row.column_int64(3), row.column_int64(4), row.column_optional_text(5)};
}

nlohmann::ordered_json to_json(const BackupRow& row) {
  nlohmann::ordered_json out;
  out["projectId"] = row.project_id;
  out["target"] = row.target;
  out["at"] = row.at;
  out["files"] = row.files;
  out["bytes"] = row.bytes;
  out["error"] = optional_json(row.error);
  return out;
}

void record_backup(Connection& db, const BackupRow& row) {
  db.execute(
      "INSERT INTO backups(project_id, target, at, files, bytes, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(project_id, target) DO UPDATE SET at = excluded.at, files = excluded.files, "
      "bytes = excluded.bytes, error = excluded.error",
      row.project_id, row.target, row.at, row.files, row.bytes, row.error);
}

std::vector<BackupRow> backups_of_project(Connection& db, std::string_view project_id) {
  auto select = db.prepare(
      "SELECT project_id, target, at, files, bytes, error FROM backups WHERE project_id = ?1 ORDER BY at "
      "DESC");
  select.bind(1, project_id);
  std::vector<BackupRow> rows;
  while (select.step()) rows.push_back(backup_from_row(select));
  return rows;
}

std::vector<std::pair<std::string, int64_t>> last_successful_backups(Connection& db) {
  auto select = db.prepare("SELECT project_id, MAX(at) FROM backups WHERE error IS NULL GROUP BY project_id");
  std::vector<std::pair<std::string, int64_t>> out;
  while (select.step()) out.emplace_back(select.column_text(0), select.column_int64(1));
  return out;
}

}  // namespace vellora
