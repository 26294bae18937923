#include "app/commands/media.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <unordered_set>

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/live_state.h"
#include "app/live/open_session.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/catalog/catalogue.h"
#include "core/daw/daw.h"
#include "core/journal/batch.h"
#include "core/media/gather.h"
#include "core/media/media_index.h"
#include "core/media/media_sessions.h"
#include "core/media/report.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

Json to_json(const MediaFile& file) {
  return Json{{"written", file.written}, {"resolved", file.resolved}, {"exists", file.exists},
              {"inside", file.inside},   {"size", file.size},         {"sharedWith", file.shared_with},
              {"movable", file.movable}};
}

Json to_json(const MediaReport& report) {
  Json files = Json::array();
  for (const auto& file : report.files) files.push_back(to_json(file));
  return Json{{"sessions", report.sessions},   {"projectDir", report.project_dir},
              {"mediaDir", report.media_dir},  {"files", std::move(files)},
              {"outside", report.outside},     {"outsideBytes", report.outside_bytes},
              {"missing", report.missing},     {"shared", report.shared},
              {"protected", report.protected_}};
}

Json to_json(const GatherCounts& counts) {
  return Json{{"copied", counts.copied},
              {"moved", counts.moved},
              {"reused", counts.reused},
              {"rewrittenSessions", counts.rewritten_sessions},
              {"referencesUpdated", counts.references_updated},
              {"skipped", counts.skipped}};
}

// Made with the state and never replaced, so the reference outlives the lock.
MediaIndex& media_index(AppState& state) {
  return *state.media_index;
}

// What the live state says about REAPER and these sessions.
struct ReaperView {
  std::optional<ReaperProject> open;  // the project, when REAPER has one of the sessions open
  bool bridge = false;                // a bridge status is present
  bool running = false;               // REAPER is among the running DAWs
};

ReaperView reaper_view(AppState& state, const std::vector<fs::path>& sessions) {
  std::unordered_set<std::string> keys;
  for (const auto& session : sessions) keys.insert(path_key(session));
  ReaperView view;
  std::lock_guard lock(state.live_mutex);
  if (state.live->reaper) {
    view.bridge = true;
    const auto& project = state.live->reaper->project;
    if (project && keys.contains(path_key(fs::path(project->path)))) view.open = project;
  } else {
    const auto& running = state.live->running;
    view.running = std::find(running.begin(), running.end(), "reaper") != running.end();
  }
  return view;
}

// Asks REAPER to load the rewritten project again without its save prompt; false when REAPER
// did not (a refusal, or no answer within 6 s).
bool reopen_in_reaper(const fs::path& bridge_dir, const std::string& project_path) {
  try {
    return reaper_open_project(bridge_dir, "noprompt:" + project_path, std::chrono::seconds(6)).ok;
  } catch (const std::exception&) {
    // The gather itself is done; the answer says REAPER did not reload the project.
    return false;
  }
}

}  // namespace

Json media_report_command(CommandContext& ctx) {
  fs::path path = ctx.args.text("path");
  bool all_versions = ctx.args.optional_boolean("allVersions").value_or(true);
  if (daw_for_file(path) != Daw::reaper) {
    throw Error(
        "Gathering media works for REAPER sessions. For Ableton Live, use File › Collect All and Save.");
  }
  MediaReport report;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    std::vector<fs::path> sessions = all_versions ? sibling_versions(*db, path) : std::vector<fs::path>{path};
    MediaUsage usage = load_media_usage(*db, ctx.state.media_index_mutex, media_index(ctx.state));
    std::vector<std::string> roots = list_root_paths(*db);
    report = classify_session_media(sessions, usage, roots, owning_project_folder(*db, path));
  }
  return to_json(report);
}

Json media_gather_command(CommandContext& ctx) {
  fs::path path = ctx.args.text("path");
  // The dispatcher has already refused any other text.
  bool move_allowed = gather_mode_from_text(ctx.args.text("mode")) == GatherMode::move_unshared;
  bool all_versions = ctx.args.optional_boolean("allVersions").value_or(true);

  std::vector<fs::path> sessions = {path};
  std::optional<fs::path> project;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    if (all_versions) sessions = sibling_versions(ctx.state.db, path);
    project = owning_project_folder(ctx.state.db, path);
  }
  ReaperView reaper = reaper_view(ctx.state, sessions);
  if (reaper.open && reaper.open->dirty) throw Error("Save the project in REAPER first, then gather again.");
  if (!reaper.bridge && reaper.running && move_allowed) {
    throw Error(
        "REAPER is open, and without the Vellora bridge Vellora can't see which project it has open. Close "
        "the "
        "project in REAPER (or gather by copying), then try again.");
  }

  GatherCounts counts;
  std::optional<std::string> batch_id;
  {
    BusyGuard busy(ctx.state);
    Connection db = open_catalogue(ctx.state.db_path);
    JournalBatch batch = journal_batch_new("Gather media", ctx.state.data_dir / "journal-backups");
    MediaUsage usage = load_media_usage(db, ctx.state.media_index_mutex, media_index(ctx.state));
    std::vector<std::string> roots = list_root_paths(db);
    std::exception_ptr failure;
    try {
      counts = gather_rpp_media(sessions, usage, roots, move_allowed, batch, project);
    } catch (...) {
      failure = std::current_exception();
    }
    // Committed whatever happened, so what the gather did before failing can be undone.
    batch_id = journal_batch_commit(std::move(batch), db);
    if (failure) std::rethrow_exception(failure);
  }

  bool reopened = false;
  if (counts.rewritten_sessions > 0 && reaper.open)
    reopened = reopen_in_reaper(ctx.state.bridge_dir, reaper.open->path);
  emit_index_changed(ctx.app);
  return Json{{"result", to_json(counts)},
              {"batchId", batch_id ? Json(*batch_id) : Json(nullptr)},
              {"reopened", reopened}};
}

}  // namespace vellora
