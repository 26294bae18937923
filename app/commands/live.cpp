#include "app/commands/live.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/daw_written.h"
#include "app/live/live_context.h"
#include "app/live/live_state.h"
#include "app/live/live_status_thread.h"
#include "app/live/protools_actions.h"
#include "app/live/reaper_actions.h"
#include "app/live/saved_version.h"
#include "app/protools/client.h"
#include "app/protools/operations.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/connect/bridge.h"
#include "core/connect/protools/protools_protocol.h"
#include "core/daw/daw.h"
#include "core/history/version_names.h"
#include "core/library/index_path.h"
#include "core/library/notes.h"
#include "core/library/project_folders.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kReaperInsertWait{6};

std::string arg_or(const LiveActionArgs& args, const std::string& key, std::string fallback) {
  auto it = args.find(key);
  return it == args.end() ? fallback : it->second;
}

LiveContext context_of(AppState& state) {
  PooledConnection db(state.pool, state.db_path);
  return build_live_context(state, *db);
}

std::string daw_display_name(const ActiveSession& active, const std::vector<std::string>& running);

// A live context built now: REAPER's bridge status read afresh rather than from the status
// thread's last round, so a project switched a moment ago is seen.
LiveContext fresh_context(AppState& state) {
  LiveState live;
  {
    std::lock_guard lock(state.live_mutex);
    live = *state.live;
  }
  live.reaper = read_fresh_bridge_status(state.bridge_dir, kBridgeStatusFresh);
  PooledConnection db(state.pool, state.db_path);
  return build_live_context(live, *db);
}

// The session a live action or a drop means: the "session" the caller sent, else the live
// context's active session when it is sure of it. `refusal_end` closes the unsure message.
// `unnamed_to_daw` lets an action that names no session go to a connected Live or Audacity,
// which tell for themselves what they have in front (a drop must know the project it files
// into, so it never does).
ActiveSession intended_session(App& app, const std::optional<std::string>& named, const char* none,
                               const std::string& refusal_end, bool unnamed_to_daw) {
  LiveContext context = fresh_context(app.state());
  if (named && !named->empty()) {
    if (context.active && same_session_file(context.active->path, *named)) return *context.active;
    ActiveSession session = describe_active_session(*named, "assistant", std::nullopt);
    if (session.daw.empty()) {
      for (const auto& entry : context.connected) {
        if (same_session_file(entry.path, *named)) session.daw = entry.daw;
      }
    }
    if (session.daw.empty()) {
      throw Error(session.name + " isn't a session of a DAW that Vellora can act in.");
    }
    return session;
  }
  // Live's script never says which set Live has open, and Audacity's side reads the project it
  // has in front as the action runs (refusing when that isn't one saved project it can name):
  // with no session named, such a DAW is asked as it is, and its answer is read back there.
  if (unnamed_to_daw && !context.connected.empty()) {
    const std::string& daw = context.connected.front().daw;
    const bool tells_itself = daw == "ableton" || daw == "audacity";
    if (tells_itself && (!context.active || (context.active->daw == daw && !context.active->confident))) {
      ActiveSession in_front;
      in_front.daw = daw;
      return in_front;
    }
  }
  if (!context.active && !context.connected.empty()) {
    // A DAW is connected but no session of it is known: say which DAW can't be read, not that
    // none is there.
    ActiveSession unknown;
    unknown.daw = context.connected.front().daw;
    throw Error("Vellora can't tell which project is open in " + daw_display_name(unknown, context.running) +
                ". " + refusal_end);
  }
  if (!context.active) throw Error(none);
  if (!context.active->confident) {
    throw Error("Vellora can't tell which project is open in " +
                daw_display_name(*context.active, context.running) + ". " + refusal_end);
  }
  return *context.active;
}

// The DAW of the session a drop was meant for; without one, the first DAW running.
std::string daw_display_name(const ActiveSession& active, const std::vector<std::string>& running) {
  const std::string& key = !active.daw.empty() ? active.daw : running.empty() ? active.daw : running.front();
  if (auto daw = daw_from_key(key)) return std::string(daw_info(*daw).name);
  return "your DAW";
}

// The file's place in the project when it lies there already, links resolved.
bool already_in(const fs::path& project, const fs::path& file) {
  std::error_code ec;
  fs::path real_project = fs::weakly_canonical(project, ec);
  if (ec) return false;
  fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return false;
  return lies_inside(real_file, real_project);
}

// Puts a filed copy on a new track in the DAW that has `intended` open, after the same check as
// every insert; each DAW's route confirms that `intended` is the session it has open.
void put_on_track(App& app, const ActiveSession& intended, const std::string& path, DropResult& record) {
  bool reaper = intended.daw == "reaper";
  if (!reaper && intended.daw != "pro-tools") return;
  const char* name = reaper ? "REAPER" : "Pro Tools";
  try {
    check_media_to_insert(path);
    LiveActionResult answer;
    if (reaper) {
      BridgeResult bridged =
          run_reaper_action(app, intended.path, "insert_media", {{"path", path}}, kReaperInsertWait);
      answer = {bridged.ok, bridged.message, std::nullopt};
    } else {
      answer = protools_action(app, intended.path, "insert_media", {{"path", path}});
    }
    if (answer.ok) {
      record.on_track = true;
      record.message += std::string("; on a new track in ") + name;
    } else {
      record.message += std::string("; ") + name + ": " + answer.message;
    }
  } catch (const std::exception& e) {
    record.message += "; " + (reaper ? std::string(name) + ": " + error_text(e) : protools_failure_text(e));
  }
}

}  // namespace

LiveActionResult run_live_action(App& app, const std::string& action, const LiveActionArgs& args) {
  std::optional<std::string> named;
  if (auto it = args.find("session"); it != args.end()) named = it->second;
  ActiveSession intended =
      intended_session(app, named, kNoDawConnected, "Save it once, then try again.", true);
  // One check of the file for every DAW, before any of them is asked.
  if (action == "insert_media") check_media_to_insert(arg_or(args, "path", ""));
  if (intended.daw == "reaper") {
    BridgeResult answer = run_reaper_action(app, intended.path, action, args);
    return {answer.ok, answer.message, answer.path};
  }
  if (intended.daw == "pro-tools") return protools_action(app, intended.path, action, args);
  LiveActionResult result = live_action_blocking(app, intended.daw, intended.path, action, args);
  if (action == "save_version") record_saved_version(app, result, arg_or(args, "note", ""));
  return result;
}

std::vector<DropResult> drop_on_assistant(App& app, const std::vector<std::string>& paths,
                                          const std::optional<std::string>& session) {
  const ActiveSession active =
      intended_session(app, session, kOpenASessionFirst, "Save it once, then drop the files again.", false);
  std::vector<DropResult> records;
  for (const auto& dropped : paths) {
    DropResult record{dropped, std::nullopt, false, ""};
    std::error_code ec;
    if (fs::is_directory(dropped, ec)) {
      record.message = "Folders can't be filed here; drop the files inside it";
      records.push_back(std::move(record));
      continue;
    }
    std::string on_track = dropped;
    if (!active.project) {
      record.message = "Not filed: this session isn't in a Vellora project";
    } else if (fs::path project(active.project->path); already_in(project, dropped)) {
      // A second drop of a file the project holds would only make "name (2)" beside it.
      record.message = "Already in the project, in " + path_text(fs::path(dropped).parent_path().filename());
    } else {
      try {
        fs::path copy = copy_into_project(project, dropped);
        record.copied_to = path_text(copy);
        record.message = "Filed in " + path_text(copy.parent_path().filename());
        on_track = *record.copied_to;
      } catch (const std::exception& e) {
        record.message = "Not filed: " + error_text(e);
        records.push_back(std::move(record));
        continue;
      }
    }
    put_on_track(app, active, on_track, record);
    records.push_back(std::move(record));
  }
  emit_index_changed(app);
  return records;
}

Json live_context_command(CommandContext& ctx) {
  return live_context_json(context_of(ctx.state));
}

Json set_ui_focus_command(CommandContext& ctx) {
  std::optional<std::string> project_id = ctx.args.optional_text("projectId");
  std::optional<std::string> session_path = ctx.args.optional_text("sessionPath");
  std::optional<UiFocus> focus;
  if (project_id || session_path) focus = UiFocus{std::move(project_id), std::move(session_path)};
  update_live_state(ctx.app, [&](LiveState& live) { live.ui_focus = std::move(focus); });
  return nullptr;
}

Json live_action_command(CommandContext& ctx) {
  std::string action = ctx.args.text("action");
  LiveActionArgs args = ctx.args.text_object("args");
  return live_action_result_json(run_live_action(ctx.app, action, args));
}

Json drop_on_assistant_command(CommandContext& ctx) {
  Json out = Json::array();
  for (const auto& record :
       drop_on_assistant(ctx.app, ctx.args.texts("paths"), ctx.args.optional_text("session"))) {
    Json item = Json::object();
    item["file"] = record.file;
    item["copiedTo"] = record.copied_to ? Json(*record.copied_to) : Json(nullptr);
    item["onTrack"] = record.on_track;
    item["message"] = record.message;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace vellora
