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

LiveActionResult other_daw_action(App& app, const std::string& action, const LiveActionArgs& args) {
  LiveContext context = context_of(app.state());
  if (context.connected.empty()) throw Error(kNoDawConnected);
  const LiveDaw* target = &context.connected.front();
  if (context.active) {
    for (const auto& entry : context.connected) {
      if (entry.daw == context.active->daw) {
        target = &entry;
        break;
      }
    }
  }
  std::string session_path = target->path;
  if (context.active && context.active->daw == target->daw && context.active->confident) {
    session_path = context.active->path;
  } else if (target->daw == "audacity" && !target->confident) {
    // A save under a name Audacity didn't confirm would put the open project's tracks into
    // another project's file and folder.
    session_path.clear();
  }
  LiveActionResult result = live_action_blocking(app, target->daw, session_path, action, args);
  if (action == "save_version") record_saved_version(app, result, arg_or(args, "note", ""));
  return result;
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

enum class TrackWay { none, reaper, protools };

void put_on_track(App& app, TrackWay way, const std::string& path, DropResult& record) {
  if (way == TrackWay::reaper) {
    try {
      BridgeResult answer =
          bridge_send_command(app.state().bridge_dir, "insert_media", {{"path", path}}, kReaperInsertWait);
      if (answer.ok) {
        record.on_track = true;
        record.message += "; on a new track in REAPER";
      } else {
        record.message += "; REAPER: " + answer.message;
      }
    } catch (const std::exception& e) {
      record.message += "; REAPER: " + error_text(e);
    }
  } else if (way == TrackWay::protools) {
    try {
      auto client = app.state().ptsl.lock();
      ptsl_import_audio(*client, {path});
      record.on_track = true;
      record.message += "; on a new track in Pro Tools";
    } catch (const std::exception& e) {
      record.message += "; " + protools_failure_text(e);
    }
  }
}

}  // namespace

LiveActionResult run_live_action(App& app, const std::string& action, const LiveActionArgs& args) {
  bool reaper_project = false;
  std::optional<ProToolsState> protools;
  {
    std::lock_guard lock(app.state().live_mutex);
    const LiveState& live = *app.state().live;
    reaper_project = live.reaper && live.reaper->project;
    protools = live.protools;
  }
  if (reaper_project) {
    BridgeResult answer = run_reaper_action(app, action, args);
    return {answer.ok, answer.message, answer.path};
  }
  if (protools) return protools_action(app, protools->path, action, args);
  return other_daw_action(app, action, args);
}

std::vector<DropResult> drop_on_assistant(App& app, const std::vector<std::string>& paths) {
  LiveContext context = context_of(app.state());
  if (!context.active) throw Error(kOpenASessionFirst);
  const ActiveSession& active = *context.active;
  if (!active.confident) {
    throw Error("Vellora can't tell which project is open in " + daw_display_name(active, context.running) +
                ". Save it once, then drop the files again.");
  }
  TrackWay way = active.source == "reaper-bridge"     ? TrackWay::reaper
                 : active.source == "protools-bridge" ? TrackWay::protools
                                                      : TrackWay::none;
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
    put_on_track(app, way, on_track, record);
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
  for (const auto& record : drop_on_assistant(ctx.app, ctx.args.texts("paths"))) {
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
