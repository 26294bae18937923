#include "app/commands/history.h"

#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/setting_rules.h"
#include "app/dispatch/args.h"
#include "app/threads.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalog/backups_table.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/settings.h"
#include "core/history/project_backup.h"
#include "core/history/restore.h"
#include "core/journal/unfinished.h"
#include "core/library/index_path.h"
#include "core/library/roots.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::path fallback_history(const AppState& state) {
  return state.data_dir / "history";
}

std::vector<std::string> read_targets_locked(AppState& state) {
  std::lock_guard lock(state.db_mutex);
  return read_backup_targets(state.db);
}

// Keeps a project in `backups_running` for as long as it lives, so the mark goes on
// every way out of a run, a thread that never started included.
class RunningMark {
 public:
  RunningMark(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark() {
    std::lock_guard lock(state_.backups_mutex);
    state_.backups_running.erase(id_);
  }

 private:
  AppState& state_;
  std::string id_;
};

}  // namespace

Json history_list_command(CommandContext& ctx) {
  fs::path session = ctx.args.text("path");
  Json out = Json::array();
  for (const auto& entry : session_history(session, fallback_history(ctx.state)))
    out.push_back(to_json(entry));
  return out;
}

Json history_restore_command(CommandContext& ctx) {
  fs::path item = ctx.args.text("snapshot");
  fs::path session = ctx.args.text("session");
  PooledConnection db(ctx.state.pool, ctx.state.db_path);
  check_restore_request(*db, item, session, fallback_history(ctx.state));
  fs::path restored = restore_history_item(item, session, fallback_history(ctx.state));
  try {
    index_path(*db, restored, next_generation());
  } catch (const std::exception&) {
    // The folder watcher brings the new file in if indexing it now fails.
  }
  db.release();
  emit_index_changed(ctx.app);
  return path_text(restored);
}

Json backup_get_targets_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& target : read_targets_locked(ctx.state)) out.push_back(target);
  return out;
}

Json backup_set_targets_command(CommandContext& ctx) {
  // A new destination must be a folder that is there now, or the first backup would only find
  // out later; one already stored may be on a drive that is unplugged at the moment. A new one
  // that isn't there yet is made when the user asked for it.
  std::vector<std::string> targets = checked_backup_targets(
      ctx.state, ctx.args.texts("targets"), ctx.args.optional_boolean("create").value_or(false));
  std::string value = nlohmann::json(targets).dump();
  std::lock_guard lock(ctx.state.db_mutex);
  store_setting(ctx.state.db, setting_key::backup_targets, value);
  return nullptr;
}

Json backup_project_command(CommandContext& ctx) {
  spawn_backup_thread(ctx.app, ctx.args.text("id"));
  return nullptr;
}

Json backup_status_command(CommandContext& ctx) {
  std::string id = ctx.args.text("id");
  std::vector<BackupRow> rows;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    rows = backups_of_project(*db, id);
  }
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

Json last_backups_command(CommandContext& ctx) {
  std::vector<std::pair<std::string, int64_t>> latest;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    latest = last_successful_backups(*db);
  }
  Json out = Json::object();
  for (const auto& [id, at] : latest) out[id] = at;
  return out;
}

void spawn_backup_thread(App& app, const std::string& project_id) {
  AppState& state = app.state();
  std::optional<ProjectRow> row;
  {
    std::lock_guard lock(state.db_mutex);
    row = get_project_row(state.db, project_id);
  }
  if (!row) throw Error("Project not found");
  std::vector<std::string> targets = read_targets_locked(state);
  if (targets.empty()) throw Error("Add a backup drive or folder in Settings first.");
  {
    std::lock_guard lock(state.backups_mutex);
    if (!state.backups_running.insert(project_id).second) return;  // one run of a project at a time
  }
  auto mark = std::make_shared<RunningMark>(state, project_id);
  BackupProject project{project_id, row->path, row->meta.client};
  spawn_detached([&app, mark = std::move(mark), project = std::move(project),
                  targets = std::move(targets)]() mutable {
    AppState& state = app.state();
    BusyGuard busy(state);
    BackupHooks hooks;
    hooks.emit = [&app](const BackupProgress& progress) { app.emit("backup-progress", to_json(progress)); };
    hooks.record = [&state](const BackupRow& row) {
      Connection db = open_catalogue(state.db_path);
      record_backup(db, row);
    };
    hooks.now = [] { return unix_now(); };
    std::optional<UnfinishedWrite> unfinished;
    try {
      unfinished.emplace(state.data_dir);
      hooks.unfinished = &*unfinished;
    } catch (const std::exception& e) {
      // The copies are still made under temporary names; only a crash would leave them.
      log_error("backing up " + path_text(project.folder) + ": ", e);
    }
    run_project_backup(project, targets, hooks);
    mark.reset();
    emit_index_changed(app);
  });
}

}  // namespace vellora
