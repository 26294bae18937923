#pragma once
// The watch thread's loop: gathers changed paths from the folder watcher into
// batches and brings the catalogue up to date for each batch.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/watch_batch.h"

namespace vellora {

class Connection;
class WatchChannel;

// Largest session file that gets a history snapshot; the snapshot reads it whole.
inline constexpr uint64_t kMaxSnapshotBytes = 256ull * 1024 * 1024;

// What one watch thread works with. A hook left empty is skipped.
struct WatchLoopOptions {
  // The catalogue each pass opens a connection of its own to.
  std::filesystem::path db_path;
  // Inbox folders: a change inside one emits "inbox-changed".
  std::vector<std::filesystem::path> inbox_folders;
  WatchTimings timings;
  // Sends an event with a null payload to the windows ("index-changed", "inbox-changed").
  std::function<void(std::string_view event)> emit;

  // Starts the automatic backups whose quiet time has passed (first step of each pass).
  std::function<void()> start_due_backups;
  // Whether automatic backups are on for a pass, read on the pass's connection.
  std::function<bool(Connection& db)> auto_backups_on;
  // Records that a project changed now, for its automatic backup.
  std::function<void(const std::string& project_id)> mark_project_changed;
  // Takes a history snapshot of a changed session file (1 byte to 256 MiB) that the
  // catalogue holds as a session after indexing.
  std::function<void(const std::filesystem::path& session)> snapshot;
  // Called once a long pass has closed its connection (one that scanned folders, or every
  // root after lost events): such a pass reads many stored rows and leaves much freed memory
  // behind.
  std::function<void()> after_long_pass;
  // Tells the user that a pass couldn't write what it found (a full disk, a catalogue that
  // can't be written): called with the first such failure of a pass, once until a pass goes
  // well again or fails otherwise.
  std::function<void(const std::string& failure)> report_failure;
};

// What one pass changed.
struct PassOutcome {
  bool catalogue_changed = false;
  bool inbox_changed = false;
  // The first change the pass couldn't record, as the user reads it; none when all went well.
  std::optional<std::string> failure;
};

// Handles the paths of one pass on `db`: indexes each, snapshots changed sessions,
// marks their projects for backup; with `rescan_roots` (the system dropped events)
// every root is scanned again as well.
PassOutcome run_watch_pass(Connection& db, const std::vector<std::filesystem::path>& paths,
                           int64_t generation, bool rescan_roots, const WatchLoopOptions& options);

// Runs until the channel closes (the watcher was replaced or dropped).
void watch_loop(WatchChannel& channel, const WatchLoopOptions& options);

}  // namespace vellora
