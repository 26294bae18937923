#pragma once
// The library's background work: the folder watcher and its watch thread, scans of
// one root or of every root, and the root monitor that notices drives come and go.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/history/project_backup.h"
#include "core/library/watch_batch.h"

namespace vellora {

class App;
struct AppState;

// The watch loop's memory between batches and watch threads: the projects waiting
// for their automatic backup, with the time of their latest change.
struct WatchState {
  // Guards the projects; the watch threads hold the state itself.
  std::mutex mutex;
  ChangedProjects changed_projects;
};

// The inbox folders of the setting "inbox.folders" (default: Downloads in the home folder).
std::vector<std::filesystem::path> inbox_folders(AppState& state);

// Builds a new folder watcher over every root and every inbox folder outside them,
// replaces the current one (which ends its watch thread) and starts a watch thread.
// The caller must not hold the shared connection's lock.
void start_watcher(App& app, const WatchTimings& timings = {});

// Scans one root on a thread of its own: "scan-started", "scan-finished", with a kind
// (a root just added) "root-scanned" with the number of organise candidates in it,
// "index-changed".
void spawn_scan_thread(App& app, std::string root, std::optional<std::string> kind);

// Scans every root on a thread of its own: "scan-started", "scan-finished", "index-changed".
void spawn_rescan_thread(App& app);

// What the root monitor remembers: whether each root was available at its last check.
using RootAvailability = std::map<std::string, bool>;

// One check of the root monitor: restarts the watcher and sends "index-changed" when a
// root went away or came back, and scans the roots that came back.
void check_roots(App& app, RootAvailability& seen);

// Runs the root monitor for the life of the process, one check every `interval`.
void root_monitor_thread(App& app, std::chrono::milliseconds interval = std::chrono::seconds(20));

}  // namespace vellora
