#include "app/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/shell_commands.h"
#include "app/live/assistant_focus.h"
#include "app/live/connection_monitor.h"
#include "app/live/live_status_thread.h"
#include "app/live/protools_live_task.h"
#include "app/memory.h"
#include "app/threads.h"
#include "app/watch.h"
#include "core/audio/mp3_encoder.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalog/settings.h"
#include "core/connect/bridge.h"
#include "core/journal/recovery.h"
#include "core/journal/unfinished.h"
#include "core/library/folder_meta_pass.h"
#include "core/media/media_index.h"
#include "platform/global_shortcut.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error("creating " + path_text(folder), std::system_error(ec));
}

// The data folder and the catalogue are the user's alone: they name every project, client
// and note. The catalogue's log and shared-memory files take the catalogue's own mode when
// SQLite makes them; those left from an earlier run are closed too.
void keep_private(const fs::path& data_dir, const fs::path& db_path) {
  if (::chmod(data_dir.c_str(), 0700) != 0) log_line("could not make " + path_text(data_dir) + " private");
  int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = db_path.native() + suffix;
    if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
      log_line("could not make " + path_text(file) + " private");
    }
  }
}

// A data folder that can't be written (a read-only mount, a folder or catalogue without write
// permission) would start, serve, and then fail every change with SQLite's own words; it is
// refused at start instead, naming the folder.
void require_writable(const fs::path& data_dir, const fs::path& db_path) {
  auto refuse = [&](int error) {
    throw Error("The data folder " + path_text(data_dir) + " can't be written (" + std::strerror(error) +
                "). Vellora keeps its catalogue there: make the folder writable, then start Vellora again");
  };
  fs::path probe = data_dir / ".write-check";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) refuse(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  int db = ::open(db_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (db >= 0) {
    ::close(db);
  } else if (errno == EACCES || errno == EROFS || errno == EPERM) {
    refuse(errno);
  }
}

}  // namespace

void folder_meta_thread(const fs::path& db_path) {
  std::this_thread::sleep_for(std::chrono::seconds(12));
  run_folder_meta_pass(db_path);
}

std::unique_ptr<AppState> build_app_state(const fs::path& data_dir) {
  create_folder(data_dir);
  create_folder(data_dir / "templates");
  try {
    ensure_bridge_dirs(data_dir / "bridge" / "reaper");
  } catch (const std::exception&) {
    // The bridge folder is made again when the REAPER bridge is installed.
  }
  fs::path db_path = data_dir / kCatalogueFileName;
  require_writable(data_dir, db_path);
  keep_private(data_dir, db_path);
  // open_catalogue names the file in its own error.
  Connection db = open_catalogue(db_path);
  recover_interrupted_batches(data_dir, db);
  clear_unfinished_writes(data_dir, db);
  std::string address = read_protools_address(db);
  return std::make_unique<AppState>(data_dir, std::move(db), std::move(address));
}

void start_app_work(App& app) {
  // The MP3 encoder's search folders come first, before any command can render; the watcher
  // starts before the full rescan, so a change made while the rescan runs is still seen. The
  // threads after them are detached and end with the process.
  register_lame_folders(app.resource_dir());
  start_watcher(app);
  spawn_rescan_thread(app);
  spawn_detached("root-monitor", [&app] { root_monitor_thread(app); });
  spawn_detached("live-status", [&app] { live_status_thread(app); });
  spawn_live_task(app);
  spawn_detached("connections", [&app] { connection_monitor_thread(app); });
  spawn_detached("assistant-focus", [&app] { assistant_focus_thread(app); });
  spawn_detached("media-pass", [&state = app.state()] {
    std::this_thread::sleep_for(std::chrono::seconds(8));
    media_index_pass(state.db_path, state.media_index_mutex, *state.media_index);
    // The pass reads every catalogued session's row and path once: tens of megabytes of a
    // large library, freed as it ends.
    give_back_freed_memory();
  });
  spawn_detached("folder-meta", [db_path = app.state().db_path] { folder_meta_thread(db_path); });
  std::string behaviour;
  {
    std::lock_guard lock(app.state().db_mutex);
    behaviour = read_assistant_behaviour(app.state().db);
  }
  register_assistant_shortcut(app, behaviour);
}

void register_lame_folders(const std::optional<fs::path>& resource_dir) {
  if (!resource_dir) return;
  add_lame_search_dir(*resource_dir / "lame");
  add_lame_search_dir(*resource_dir);
  add_lame_search_dir(resource_dir->parent_path() / "Frameworks");
}

void register_assistant_shortcut(App& app, const std::string& behaviour) {
  app.shortcuts().unregister_all();
  if (behaviour == "off") {
    app.hide_assistant_window();
    return;
  }
  // Without a desktop session (serve mode) no program can grab keys: that is how it runs, not
  // something to fix, and the settings screen says where the shortcut works.
  if (!app.shortcuts().available()) return;
  std::string shortcut = read_assistant_shortcut(app.state());
  try {
    app.shortcuts().register_shortcut(shortcut);
  } catch (const std::exception& e) {
    log_error("could not register " + shortcut + ": ", e);
  }
}

std::string setup_failure_text(const std::exception& e) {
  return "Failed to setup app: error encountered during setup hook: " + error_text(e);
}

}  // namespace vellora
