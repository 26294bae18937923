#include "core/library/watch_loop.h"

#include <sys/stat.h>

#include <utility>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/search_index.h"
#include "core/catalog/sessions.h"
#include "core/daw/daw.h"
#include "core/library/index_path.h"
#include "core/library/scan.h"
#include "platform/folder_watcher.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

bool snapshot_wanted(const fs::path& path) {
  if (!daw_for_file(path)) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_size >= 1 && static_cast<uint64_t>(st.st_size) <= kMaxSnapshotBytes;
}

}  // namespace

PassOutcome run_watch_pass(Connection& db, const std::vector<fs::path>& paths, int64_t generation,
                           bool rescan_roots, const WatchLoopOptions& options) {
  PassOutcome outcome;
  bool backups_on = false;
  if (options.auto_backups_on && options.mark_project_changed) backups_on = options.auto_backups_on(db);

  std::vector<fs::path> roots;
  try {
    for (const auto& row : list_root_rows(db)) roots.emplace_back(row.path);
  } catch (const std::exception&) {
  }
  std::vector<fs::path> prefixes = roots;
  prefixes.insert(prefixes.end(), options.inbox_folders.begin(), options.inbox_folders.end());

  for (const auto& path : paths) {
    for (const auto& inbox : options.inbox_folders) {
      if (lies_inside(path, inbox)) outcome.inbox_changed = true;
    }
    if (in_hidden_folder(path, prefixes)) continue;
    try {
      if (index_path(db, path, generation) != IndexOutcome::Unchanged) outcome.catalogue_changed = true;
    } catch (const std::exception& e) {
      log_error("indexing " + path_text(path) + ": ", e);
      if (!outcome.failure)
        outcome.failure = "Vellora couldn't record the change to " + path_text(path) + ": " + error_text(e);
    }
    bool wants_snapshot = options.snapshot && snapshot_wanted(path);
    if (!wants_snapshot && !backups_on) continue;
    std::optional<SessionRow> row;
    try {
      row = get_session(db, path_text(path));
    } catch (const std::exception&) {
      // Without its row the path is neither snapshotted nor scheduled; its next change is.
    }
    // Only what the indexer keeps as a session is snapshotted: a session file inside a
    // skipped folder (a DAW's own backup folder) would otherwise gain a snapshot per save.
    if (wants_snapshot && row) options.snapshot(path);
    if (backups_on && row && row->project_id) options.mark_project_changed(*row->project_id);
  }

  if (rescan_roots) {
    // Events were lost: whatever changed below the roots is found by scanning them.
    for (const auto& root : roots) {
      ScanSummary summary = scan_root(db, root, generation);
      if (summary.state == ScanState::failed) {
        log_error("scanning " + path_text(root) + ": ", *summary.error);
        if (!outcome.failure)
          outcome.failure = "Scanning " + path_text(root) + " failed: " + error_text(*summary.error);
      }
    }
    outcome.catalogue_changed = true;
    if (!options.inbox_folders.empty()) outcome.inbox_changed = true;
  }
  if (outcome.catalogue_changed) {
    try {
      refresh_search_index_soon(db);
    } catch (const std::exception& e) {
      // The search checks rows the index hasn't taken yet directly; the next pass tries again.
      log_error("updating the search index: ", e);
    }
  }
  return outcome;
}

// A pass that takes longer than this has read many rows (a few saved files take milliseconds).
constexpr auto kLongPass = std::chrono::milliseconds(100);

void watch_loop(WatchChannel& channel, const WatchLoopOptions& options) {
  using Clock = WatchBatch::Clock;
  WatchBatch batch(options.timings, Clock::now());
  bool rescan_roots = false;
  // While the disk stays full every pass fails alike: the user hears it once, not per save.
  std::optional<std::string> reported;

  auto pass = [&] {
    auto paths = batch.take(Clock::now());
    if (options.start_due_backups) options.start_due_backups();
    if (paths.empty() && !rescan_roots) return;
    std::optional<Connection> db;
    try {
      db.emplace(open_catalogue(options.db_path));
    } catch (const std::exception&) {
      batch.keep(std::move(paths));
      return;
    }
    auto started = Clock::now();
    PassOutcome outcome = run_watch_pass(*db, paths, next_generation(), rescan_roots, options);
    bool long_pass = std::exchange(rescan_roots, false) || Clock::now() - started > kLongPass;
    if (options.emit) {
      if (outcome.catalogue_changed) options.emit("index-changed");
      if (outcome.inbox_changed) options.emit("inbox-changed");
    }
    if (outcome.failure && outcome.failure != reported && options.report_failure) {
      options.report_failure(*outcome.failure);
    }
    reported = std::move(outcome.failure);
    db.reset();
    if (long_pass && options.after_long_pass) options.after_long_pass();
  };

  while (true) {
    WatchEvent event;
    switch (channel.wait_until(batch.wait_deadline(Clock::now()), event)) {
      case WatchChannel::Wait::Closed:
        return;
      case WatchChannel::Wait::Timeout:
        pass();
        break;
      case WatchChannel::Wait::Event:
        if (!event.error.empty()) {
          log_line("watch error: " + event.error);
        } else if (event.overflow) {
          rescan_roots = true;
          pass();
        } else if (batch.add(event.paths, Clock::now())) {
          pass();
        }
        break;
    }
  }
}

}  // namespace vellora
