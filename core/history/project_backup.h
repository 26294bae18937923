#pragma once
// Project backups: the whole project folder copied to each backup target, into the
// target's "Vellora Backups/<client>/<folder>", copying only files whose size or time
// changed since the last run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/backups_table.h"

namespace vellora {

class UnfinishedWrite;

// The folder in every target that holds the backups.
inline constexpr const char* kBackupsFolderName = "Vellora Backups";
// Written into a target to learn that it takes files, and removed at once.
inline constexpr const char* kWriteTestName = ".vellora-write-test";
// Progress is reported after every this many copied files.
inline constexpr uint64_t kBackupProgressEvery = 20;

// The project a backup copies, as the catalogue knows it.
struct BackupProject {
  std::string id;
  std::filesystem::path folder;
  std::string client;
};

// The payload of "backup-progress".
struct BackupProgress {
  std::string project_id;
  std::string target;  // as configured
  uint64_t files_copied = 0;
  uint64_t bytes_copied = 0;
  bool done = false;
  std::optional<std::string> error;
  bool operator==(const BackupProgress&) const = default;
};

// {"projectId", "target", "filesCopied", "bytesCopied", "done", "error"}.
nlohmann::ordered_json to_json(const BackupProgress& progress);

// Files copied by one run on one target.
struct BackupCounts {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// The project's backup folder in `target`: "Vellora Backups/<client>/<folder name>", or
// "<folder name> (<short id>)" beside it when that folder belongs to another project or
// holds files of no project.
std::filesystem::path backup_folder(const std::filesystem::path& target, const BackupProject& project);

// True for names never copied: ".tmp", ".asd" and ".reapeaks" files, ".DS_Store",
// "Thumbs.db" (any case).
bool is_backup_skipped_name(std::string_view name);

// Copies the project into its backup folder in `target`; `progress` hears the counts after
// every 20 copied files. Each copy is written under a hidden temporary name tagged for this run;
// with `unfinished`, each folder is named in that record before a copy is written there, so a
// run cut short has its temporary copies cleared at the next start. Throws Error with the
// message the user sees.
BackupCounts backup_to_target(const BackupProject& project, const std::string& target,
                              const std::function<void(const BackupCounts&)>& progress,
                              UnfinishedWrite* unfinished = nullptr);

// What a backup run reports to and records with.
struct BackupHooks {
  // Sends "backup-progress"; must not throw.
  std::function<void(const BackupProgress&)> emit;
  // Records the outcome of one target; its failure is dropped.
  std::function<void(const BackupRow&)> record;
  // Unix seconds, for the recorded time.
  std::function<int64_t()> now;
  // The record of this run's temporary copies, if one could be made.
  UnfinishedWrite* unfinished = nullptr;
};

// Backs the project up to every target in order. A failing target is recorded with its
// error and 0 files and bytes, and the next target still runs.
void run_project_backup(const BackupProject& project, const std::vector<std::string>& targets,
                        const BackupHooks& hooks);

// Projects waiting for their automatic backup, by the time of their latest change.
using ChangedProjects = std::map<std::string, std::chrono::steady_clock::time_point>;

// Removes and returns the projects whose latest change is at least `quiet` old.
std::vector<std::string> take_due_projects(ChangedProjects& changed,
                                           std::chrono::steady_clock::time_point now,
                                           std::chrono::milliseconds quiet);

// The message a backup target that is not an absolute path is refused with.
std::string relative_target_message(std::string_view target);

}  // namespace vellora
