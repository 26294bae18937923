#pragma once
// The library's background work: the folder watcher and its watch thread, scans of
// one root or of every root, and the root monitor that notices drives come and go.

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
// for their automatic backup, with the time of their latest change; and the requests to
// bring the folder watcher in line with the roots, which one thread at a time carries out.
struct WatchState {
  // Guards the projects; the watch threads hold the state itself.
  std::mutex mutex;
  ChangedProjects changed_projects;

  // Guards the request counts, the running flag and the requested timings.
  std::mutex setup_mutex;
  std::condition_variable setup_done;
  uint64_t setup_requested = 0;
  uint64_t setup_finished = 0;
  bool setup_running = false;
  WatchTimings requested_timings;

  // What the current watcher was built with; only the set-up thread reads and writes these.
  std::optional<WatchTimings> timings;
  std::vector<std::filesystem::path> inboxes;
  std::vector<std::filesystem::path> watched;
};

// The inbox folders of the setting "inbox.folders" (default: Downloads in the home folder).
std::vector<std::filesystem::path> inbox_folders(AppState& state);

// Brings the folder watcher in line with the roots and the inbox folders outside them, on
// a thread of its own, and returns at once: a root added is walked (folders only, as the
// scan skips them), a root removed is let go, and the other roots' watches stay. A new
// watcher with its own watch thread replaces the current one when the inbox folders or the
// timings change. The caller must not hold the shared connection's lock.
void start_watcher(App& app, const WatchTimings& timings = {});

// Waits until the watcher set-up asked for before this call has been carried out.
void wait_for_watcher(App& app);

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
