#include "app/commands/organize.h"

#include <algorithm>
#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/live_state.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/json_writer.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/settings.h"
#include "core/library/scan.h"
#include "core/media/media_index.h"
#include "core/organize/apply.h"
#include "core/organize/plan.h"
#include "core/records/project_templates.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

void write_outcome(JsonWriter& w, const ApplyOutcome& outcome) {
  w.begin_object();
  w.key("id");
  w.value(outcome.id);
  w.key("ok");
  w.value(outcome.ok);
  w.key("message");
  w.value(to_valid_utf8(outcome.message));
  w.key("projectPath");
  w.value(outcome.project_path);
  w.end_object();
}

std::vector<Decision> read_decisions(const Args& args) {
  std::vector<Decision> decisions;
  const auto& items = args.record("decisions");
  decisions.reserve(items.size());
  for (const auto& item : items) {
    try {
      decisions.push_back(decision_from_json(item));
    } catch (const Error& e) {
      throw args.invalid("decisions", e.message());
    }
  }
  return decisions;
}

// Who uses which media file, over every catalogued session, through the process's media index.
MediaUsers catalogue_media_users(AppState& state, Connection& db) {
  std::shared_ptr<MediaIndex> index;
  {
    std::lock_guard lock(state.media_index_mutex);
    if (!state.media_index) state.media_index = std::make_shared<MediaIndex>();
    index = state.media_index;
  }
  return load_media_usage(db, state.media_index_mutex, *index);
}

}  // namespace

void collect_open_sessions(AppState& state, OrganizeApplyContext& context) {
  std::lock_guard lock(state.live_mutex);
  const LiveState& live = *state.live;
  std::vector<std::string> covered;
  if (live.reaper) {
    covered.push_back("reaper");
    if (live.reaper->project && !live.reaper->project->path.empty())
      context.open_sessions.push_back(live.reaper->project->path);
  }
  if (live.protools) {
    covered.push_back("pro-tools");
    if (!live.protools->path.empty()) context.open_sessions.push_back(live.protools->path);
  }
  for (const auto& daw : live.connected) {
    if (daw.confident && !daw.path.empty()) {
      covered.push_back(daw.daw);
      context.open_sessions.push_back(daw.path);
    }
  }
  for (const auto& daw : live.running) {
    if (std::find(covered.begin(), covered.end(), daw) == covered.end()) context.unknown_daws.push_back(daw);
  }
}

Json organize_candidates_command(CommandContext& ctx) {
  std::optional<std::string> under = ctx.args.optional_text("under");
  std::vector<std::string> daws = ctx.args.optional_texts("daws").value_or(std::vector<std::string>{});
  std::vector<OrganizeCandidate> candidates;
  SessionCounts counts;
  {
    PooledConnection db(ctx.state.pool, ctx.state.db_path);
    candidates = organize_plan(*db, under, daws);
    counts = organize_counts(*db, under, daws);
  }
  std::string text;
  text.reserve(candidates.size() * 900 + 64);
  JsonWriter w(text);
  w.begin_object();
  w.key("candidates");
  w.begin_array();
  for (const auto& candidate : candidates) write_json(w, candidate);
  w.end_array();
  w.key("organized");
  w.value(counts.organized);
  w.key("loose");
  w.value(counts.loose);
  w.end_object();
  ctx.reply_text = std::move(text);
  return nullptr;
}

Json organize_apply_command(CommandContext& ctx) {
  std::optional<std::string> under = ctx.args.optional_text("under");
  std::vector<Decision> decisions = read_decisions(ctx.args);
  // One run at a time, planned after the one before it ended: a second run on the same folders
  // finds what the first made (a folder adopted already is "Already a project") instead of
  // doing it again in a batch of its own.
  static std::mutex one_run;
  std::lock_guard running(one_run);
  BusyGuard busy(ctx.state);
  Connection db = open_catalogue(ctx.state.db_path);
  std::vector<OrganizeCandidate> candidates = organize_plan(db, under, {});

  OrganizeApplyContext context;
  context.db = &db;
  context.templates = load_templates(ctx.state.templates_dir);
  collect_open_sessions(ctx.state, context);
  context.media_usage = catalogue_media_users(ctx.state, db);
  context.media_users = sorted_media_users(context.media_usage);
  try {
    // The library new work goes to: the one the user chose ("new.library") while it is still a
    // library folder, else the first.
    std::optional<std::string> chosen = read_setting(db, "new.library");
    std::lock_guard lock(ctx.state.db_mutex);
    for (const auto& root : list_root_rows(ctx.state.db)) {
      if (root.kind != "library") continue;
      if (!context.library || (chosen && root.path == *chosen)) context.library = fs::path(root.path);
    }
  } catch (const std::exception&) {
    // Without the roots there is no library folder; the decisions that need one say so.
  }

  ApplyRunResult result =
      organize_apply_run(context, ctx.state.data_dir / "journal-backups", candidates, decisions);

  // The batch is committed: the answer must carry its id for undo even when the catalogue
  // can't be brought up to date now (the next scan does it).
  try {
    int64_t generation = next_generation();
    for (const auto& root : list_root_rows(db)) {
      try {
        (void)scan_root(db, root.path, generation);
      } catch (const std::exception&) {
        // One root that can't be scanned now keeps its rows until its next scan.
      }
    }
  } catch (const std::exception& e) {
    log_error("rescanning after organising: ", e);
  }

  std::string text;
  JsonWriter w(text);
  w.begin_object();
  w.key("batchId");
  w.value(result.batch_id);
  w.key("outcomes");
  w.begin_array();
  for (const auto& outcome : result.outcomes) write_outcome(w, outcome);
  w.end_array();
  w.key("projectsCreated");
  w.value(result.projects_created);
  w.key("filesMoved");
  w.value(result.files_moved);
  w.key("filesCopied");
  w.value(result.files_copied);
  w.end_object();
  emit_index_changed(ctx.app);
  ctx.reply_text = std::move(text);
  return nullptr;
}

}  // namespace vellora
