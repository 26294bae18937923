#include "app/watch.h"

#include <algorithm>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/history.h"
#include "app/memory.h"
#include "app/threads.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/settings.h"
#include "core/history/history_snapshots.h"
#include "core/history/project_backup.h"
#include "core/library/folder_available.h"
#include "core/library/scan.h"
#include "core/library/scan_rules.h"
#include "core/library/watch_loop.h"
#include "core/organize/plan.h"
#include "platform/folder_watcher.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Freed memory the process keeps between the root monitor's checks: a large library's project
// list, built again on the next view, fits in it.
constexpr size_t kHeldMemoryKept = size_t{16} << 20;

std::vector<RootRow> list_roots_locked(AppState& state) {
  std::lock_guard lock(state.db_mutex);
  return list_root_rows(state.db);
}

// `error`: what stopped the scan, or a part of it, from reaching the catalogue; none when
// nothing did.
Json scan_finished_payload(const ScanSummary& s, bool offline, const std::optional<std::string>& error = {}) {
  Json payload = Json::object();
  payload["projects"] = s.projects;
  payload["sessions"] = s.sessions;
  payload["pruned"] = s.pruned;
  payload["offline"] = offline;
  payload["millis"] = s.millis;
  payload["error"] = error ? Json(*error) : Json(nullptr);
  return payload;
}

}  // namespace

std::vector<fs::path> inbox_folders(AppState& state) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(state.db_mutex);
    folders = read_inbox_folders(state.db);
  }
  return {folders.begin(), folders.end()};
}

namespace {

// Closes a scan's connection and hands what the scan used back to the system: its passing
// tables (its rows as they were, its listings, the connection's pages) are freed by then, but
// the allocator keeps the pages for the process unless asked. (The background search-index
// refresh that may follow a large scan gives back its own when it ends.)
void close_and_give_back(std::optional<Connection>& db) {
  db.reset();
  give_back_freed_memory();
}

std::shared_ptr<WatchState> watch_state(AppState& state) {
  std::lock_guard lock(state.watch_state_mutex);
  if (!state.watch_state) state.watch_state = std::make_shared<WatchState>();
  return state.watch_state;
}

void start_watch_thread(App& app, const std::shared_ptr<WatchChannel>& channel,
                        const std::shared_ptr<WatchState>& waiting, const std::vector<fs::path>& inboxes,
                        const WatchTimings& timings) {
  AppState& state = app.state();
  WatchLoopOptions options;
  options.db_path = state.db_path;
  options.inbox_folders = inboxes;
  options.timings = timings;
  options.emit = [&app](std::string_view event) { app.emit(event, nullptr); };
  // The loop runs every 700 ms for the life of its watcher; the application is reached
  // only when a backup is due.
  options.start_due_backups = [&app, waiting, quiet = timings.backup_quiet] {
    std::vector<std::string> due;
    {
      std::lock_guard lock(waiting->mutex);
      due = take_due_projects(waiting->changed_projects, std::chrono::steady_clock::now(), quiet);
    }
    for (const auto& id : due) {
      try {
        spawn_backup_thread(app, id);
      } catch (const std::exception&) {
        // An automatic backup that cannot start waits for the project's next change.
      }
    }
  };
  options.auto_backups_on = [](Connection& db) {
    return read_backup_auto(db) && !read_backup_targets(db).empty();
  };
  options.mark_project_changed = [waiting](const std::string& project_id) {
    std::lock_guard lock(waiting->mutex);
    waiting->changed_projects[project_id] = std::chrono::steady_clock::now();
  };
  options.snapshot = [data_dir = state.data_dir](const fs::path& session) {
    // Files in the data folder are the system's own (snapshots among them), never a user's save.
    if (lies_inside(session, data_dir)) return;
    take_history_snapshot(session, data_dir / "history", unix_now());
  };
  // Changes the catalogue couldn't take are told as a failed rescan is, not only logged.
  options.report_failure = [&app](const std::string& failure) {
    app.emit("scan-finished", scan_finished_payload(ScanSummary{}, false, failure));
  };
  // A long pass (folders scanned again) leaves freed memory behind, as a scan thread does.
  options.after_long_pass = give_back_freed_memory;
  spawn_detached("watch", [channel, options = std::move(options)] { watch_loop(*channel, options); });
}

// One round of the set-up: the watcher made to watch exactly the roots and the inbox
// folders outside them. Runs on the set-up thread only.
void sync_watcher(App& app, WatchState& waiting, const std::shared_ptr<WatchState>& shared,
                  const WatchTimings& timings) {
  AppState& state = app.state();
  std::vector<RootRow> roots;
  try {
    roots = list_roots_locked(state);
  } catch (const std::exception& e) {
    // The inbox folders are still worth watching; the root monitor tries again.
    log_error("listing the roots to watch: ", e);
  }
  std::vector<fs::path> inboxes = inbox_folders(state);

  std::shared_ptr<FolderWatcher> watcher;
  {
    std::lock_guard lock(state.watcher_mutex);
    watcher = state.watcher;
  }
  // A new watcher watches everything before it replaces the old one, so no change falls
  // between the two; the same watcher only takes on and lets go of what changed.
  bool fresh = !watcher || !waiting.timings || !(*waiting.timings == timings) || waiting.inboxes != inboxes;
  std::shared_ptr<WatchChannel> channel;
  if (fresh) {
    channel = std::make_shared<WatchChannel>();
    watcher.reset();
    waiting.watched.clear();
    try {
      watcher = std::make_shared<FolderWatcher>(channel);
    } catch (const std::exception& e) {
      log_error("watch error: ", e);
    }
  }
  if (watcher) {
    std::vector<fs::path> library_roots;
    std::vector<fs::path> wanted;
    for (const auto& root : roots) {
      wanted.emplace_back(root.path);
      if (root.kind == "library") library_roots.emplace_back(root.path);
    }
    size_t root_count = wanted.size();
    for (const auto& inbox : inboxes) {
      bool inside_root = false;
      for (const auto& root : roots) inside_root = inside_root || lies_inside(inbox, root.path);
      std::error_code ec;
      if (!inside_root && fs::is_directory(inbox, ec)) wanted.push_back(inbox);
    }
    for (const auto& folder : waiting.watched) {
      if (std::find(wanted.begin(), wanted.end(), folder) == wanted.end()) watcher->unwatch(folder);
    }
    // Below a root, the folders a scan never enters are not watched either.
    FolderFilter skip = [library_roots](const fs::path& folder) {
      return is_skipped_folder(folder, library_roots);
    };
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (watcher->watching(wanted[i])) continue;
      try {
        watcher->watch(wanted[i], i < root_count ? skip : FolderFilter{});
      } catch (const std::exception& e) {
        // An inbox folder that cannot be watched is only listed when asked for.
        if (i < root_count) log_error("cannot watch " + path_text(wanted[i]) + ": ", e);
      }
    }
    waiting.watched = std::move(wanted);
  }
  if (!fresh) return;
  {
    std::lock_guard lock(state.watcher_mutex);
    state.watcher = watcher;  // the old watcher, if any, closes its channel here
  }
  waiting.timings = timings;
  waiting.inboxes = inboxes;
  if (watcher) start_watch_thread(app, channel, shared, inboxes, timings);
}

void run_watcher_setup(App& app, std::shared_ptr<WatchState> waiting) {
  while (true) {
    uint64_t request;
    WatchTimings timings;
    {
      std::lock_guard lock(waiting->setup_mutex);
      if (waiting->setup_finished >= waiting->setup_requested) {
        waiting->setup_running = false;
        waiting->setup_done.notify_all();
        return;
      }
      request = waiting->setup_requested;
      timings = waiting->requested_timings;
    }
    try {
      sync_watcher(app, *waiting, waiting, timings);
    } catch (const std::exception& e) {
      log_error("setting up the folder watcher: ", e);
    }
    {
      std::lock_guard lock(waiting->setup_mutex);
      waiting->setup_finished = request;
      waiting->setup_done.notify_all();
    }
  }
}

}  // namespace

void start_watcher(App& app, const WatchTimings& timings) {
  std::shared_ptr<WatchState> waiting = watch_state(app.state());
  {
    std::lock_guard lock(waiting->setup_mutex);
    ++waiting->setup_requested;
    waiting->requested_timings = timings;
    // The running set-up thread takes the new request on before it ends.
    if (waiting->setup_running) return;
    waiting->setup_running = true;
  }
  try {
    spawn_detached("watch-setup", [&app, waiting] { run_watcher_setup(app, waiting); });
  } catch (...) {
    std::lock_guard lock(waiting->setup_mutex);
    waiting->setup_running = false;
    waiting->setup_finished = waiting->setup_requested;
    waiting->setup_done.notify_all();
    throw;
  }
}

void wait_for_watcher(App& app) {
  std::shared_ptr<WatchState> waiting = watch_state(app.state());
  std::unique_lock lock(waiting->setup_mutex);
  uint64_t target = waiting->setup_requested;
  waiting->setup_done.wait(lock, [&] { return waiting->setup_finished >= target; });
}

void spawn_scan_thread(App& app, std::string root, std::optional<std::string> kind) {
  spawn_detached("scan", [&app, root = std::move(root), kind = std::move(kind)] {
    // Watching first, as before the scan began: a change the scan has passed is then seen.
    wait_for_watcher(app);
    AppState& state = app.state();
    std::optional<Connection> db;
    try {
      db.emplace(open_catalogue(state.db_path));
    } catch (const std::exception& e) {
      log_error("scanning " + to_valid_utf8(root) + ": ", e);
      return;
    }
    app.emit("scan-started", nullptr);
    ScanSummary summary = scan_root(*db, root, next_generation());
    if (summary.state != ScanState::failed) {
      app.emit("scan-finished", scan_finished_payload(summary, summary.state == ScanState::offline));
    }
    if (kind) {
      uint64_t loose = 0;
      try {
        loose = organize_plan(*db, root, {}).size();
      } catch (const std::exception&) {
        // The root is scanned all the same; only the offer to organise it is lost.
      }
      Json payload = Json::object();
      payload["path"] = to_valid_utf8(root);
      payload["kind"] = *kind;
      payload["loose"] = loose;
      app.emit("root-scanned", payload);
    }
    app.emit("index-changed", nullptr);
    close_and_give_back(db);
  });
}

void spawn_rescan_thread(App& app) {
  spawn_detached("rescan", [&app] {
    wait_for_watcher(app);
    AppState& state = app.state();
    app.emit("scan-started", nullptr);
    std::optional<Connection> db;
    try {
      db.emplace(open_catalogue(state.db_path));
    } catch (const std::exception& e) {
      // Every window that saw "scan-started" waits for the end of the scan.
      log_error("rescanning the roots: ", e);
      app.emit("scan-finished",
               scan_finished_payload(ScanSummary{}, false, "Rescanning failed: " + error_text(e)));
      return;
    }
    // The first failure is what the windows are told; every one is logged.
    std::optional<std::string> failure;
    std::vector<RootRow> roots;
    try {
      roots = list_root_rows(*db);
    } catch (const std::exception& e) {
      log_error("rescanning the roots: ", e);
      failure = "Rescanning failed: " + error_text(e);
    }
    int64_t generation = next_generation();
    ScanSummary total;
    for (const auto& root : roots) {
      ScanSummary s = scan_root(*db, root.path, generation);
      if (s.state == ScanState::failed) {
        log_error("scanning " + to_valid_utf8(root.path) + ": ", *s.error);
        if (!failure) failure = "Scanning " + to_valid_utf8(root.path) + " failed: " + error_text(*s.error);
        continue;
      }
      total.projects += s.projects;
      total.sessions += s.sessions;
      total.pruned += s.pruned;
      total.millis += s.millis;
    }
    app.emit("scan-finished", scan_finished_payload(total, false, failure));
    app.emit("index-changed", nullptr);
    close_and_give_back(db);
  });
}

void check_roots(App& app, RootAvailability& seen) {
  std::vector<RootRow> roots;
  try {
    roots = list_roots_locked(app.state());
  } catch (const std::exception& e) {
    // What was seen last stays the reference, so the next pass still notices a change.
    log_error("checking the roots: ", e);
    return;
  }
  bool changed = false;
  std::vector<std::string> came_back;
  RootAvailability now;
  for (const auto& root : roots) {
    bool available = folder_available(root.path);
    now[root.path] = available;
    auto before = seen.find(root.path);
    if (before == seen.end()) continue;
    if (before->second != available) {
      changed = true;
      if (available) came_back.push_back(root.path);
    }
  }
  seen = std::move(now);
  if (changed) start_watcher(app);
  for (const auto& path : came_back) spawn_scan_thread(app, path, std::nullopt);
  if (changed) app.emit("index-changed", nullptr);
}

void root_monitor_thread(App& app, std::chrono::milliseconds interval) {
  RootAvailability seen;
  while (true) {
    std::this_thread::sleep_for(interval);
    check_roots(app, seen);
    // The start-up passes and the replies since the last check leave freed memory in the
    // arenas of the threads that built them; past a few megabytes it goes back to the system.
    give_back_held_memory(kHeldMemoryKept);
  }
}

}  // namespace vellora
