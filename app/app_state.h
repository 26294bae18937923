#pragma once
// The one application state of the process, built by the setup step and kept by the shell
// until the process ends. Every shared field has its own lock, held only while it is used.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/protools/client.h"
#include "core/catalog/catalogue.h"

namespace vellora {

// Subsystems that keep run-time state here define these types in their own modules.
class FolderWatcher;
struct LiveState;
struct MediaIndex;
struct ConnectionState;
struct WatchState;

// The application state; see the field comments for what guards each field.
struct AppState {
  AppState(std::filesystem::path data_dir, Connection db, std::string protools_address);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Never change after setup.
  const std::filesystem::path db_path;
  const std::filesystem::path data_dir;
  const std::filesystem::path templates_dir;
  const std::filesystem::path bridge_dir;

  // The shared connection: synchronous commands on the main thread and some threads.
  std::mutex db_mutex;
  Connection db;

  // The Pro Tools scripting client, granted to one user at a time in the order asked.
  SharedPtslClient ptsl;

  // Replacing the watcher ends the old one's watch thread.
  std::mutex watcher_mutex;
  std::shared_ptr<FolderWatcher> watcher;

  // What the DAWs beside the program are doing; made with the state and never replaced.
  std::mutex live_mutex;
  std::shared_ptr<LiveState> live;

  // Ids of the projects whose backup is running.
  std::mutex backups_mutex;
  std::set<std::string> backups_running;

  std::mutex media_index_mutex;
  std::shared_ptr<MediaIndex> media_index;

  // Idle connections for blocking jobs; the pool has its own lock.
  ConnectionPool pool;

  std::mutex connections_mutex;
  std::shared_ptr<ConnectionState> connections;

  // Long file operations in progress; raise it with BusyGuard.
  std::atomic<unsigned> busy{0};

  std::mutex watch_state_mutex;
  std::shared_ptr<WatchState> watch_state;

  std::atomic<bool> discover_cancelled{false};
  // The running delivery's stop flag, its own for each run; none while no delivery runs,
  // since one runs at a time.
  std::mutex delivery_mutex;
  std::shared_ptr<std::atomic<bool>> delivery_stop;
  // True while the front end shows a native dialog of the main window.
  std::atomic<bool> dialog_open{false};
  // Set the first time an exit is deferred.
  std::atomic<bool> quitting{false};
};

// Raises `busy` for its lifetime, so an exception can never leave the program unable to quit.
class BusyGuard {
 public:
  explicit BusyGuard(AppState& state) : busy_(state.busy) { busy_.fetch_add(1); }
  ~BusyGuard() { busy_.fetch_sub(1); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<unsigned>& busy_;
};

}  // namespace vellora
