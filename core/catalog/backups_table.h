#pragma once
// The backups table: the last backup of each project to each target. Operations take the caller's connection,
// open none and take no lock; database and column errors come back unchanged.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

struct BackupRow {
  std::string project_id;
  std::string target;
  int64_t at = 0;  // whole Unix seconds
  int64_t files = 0;
  int64_t bytes = 0;
  std::optional<std::string> error;  // absent after a success
  bool operator==(const BackupRow&) const = default;
};

// Maps a row of columns project_id, target, at, files, bytes, error.
BackupRow backup_from_row(const Statement& row);
// {"projectId", "target", "at", "files", "bytes", "error"}.
nlohmann::ordered_json to_json(const BackupRow& row);

// Stores the outcome of one run, replacing the earlier row of the same project and target.
void record_backup(Connection& db, const BackupRow& row);
// The project's rows, the latest run first.
std::vector<BackupRow> backups_of_project(Connection& db, std::string_view project_id);
// Each project with a successful row, with the time of its latest one.
std::vector<std::pair<std::string, int64_t>> last_successful_backups(Connection& db);

// One recorded delivery of one project to one delivery spec.

}  // namespace vellora
