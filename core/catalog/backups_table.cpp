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

}  // namespace vellora
