#include "app/commands/connect.h"

#include <mutex>

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "app/live/live_state.h"
#include "app/live/open_session.h"
#include "app/live/reaper_actions.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/catalog/settings.h"
#include "core/connect/installed_daws.h"
#include "core/connect/reaper/reaper_bridge.h"
#include "core/history/project_backup.h"
#include "core/library/roots.h"
#include "platform/app_dirs.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

fs::path resource_dir(AppState& state) {
  std::optional<fs::path> dir;
  {
    std::lock_guard lock(state.db_mutex);
    dir = read_reaper_resource_dir(state.db);
  }
  // Without a home folder the path stays relative, and the install says it was not found.
  return dir.value_or(fs::path(".config") / "REAPER");
}

}  // namespace

Json open_session_command(CommandContext& ctx) {
  return open_session(ctx.state, ctx.args.text("path"));
}

Json detect_installed_daws_command(CommandContext&) {
  Json keys = Json::array();
  for (auto& key : detect_installed_daws(application_list_dirs())) keys.push_back(std::move(key));
  return keys;
}

Json install_reaper_bridge_command(CommandContext& ctx) {
  if (auto given = ctx.args.optional_text("resourceDir"); given && !given->empty()) {
    // A relative folder would be taken from whatever folder the program was started in.
    if (!fs::path(*given).is_absolute()) throw Error(relative_target_message(*given));
    // A folder the install would refuse isn't kept either.
    check_folder_place(*given, default_location_places(), FolderUse::reaper_bridge);
    std::lock_guard lock(ctx.state.db_mutex);
    store_setting(ctx.state.db, setting_key::reaper_resource_dir, *given);
  }
  ReaperBridgeFiles files = install_reaper_bridge_files(resource_dir(ctx.state), ctx.state.bridge_dir);
  Json out;
  out["scriptPath"] = path_text(files.script_path);
  out["startupPath"] = path_text(files.startup_path);
  out["bridgeDir"] = path_text(files.bridge_dir);
  return out;
}

Json reaper_bridge_info_command(CommandContext& ctx) {
  fs::path dir = resource_dir(ctx.state);
  std::optional<BridgeStatus> status;
  {
    std::lock_guard lock(ctx.state.live_mutex);
    status = ctx.state.live->reaper;
  }
  std::error_code ec;
  Json out;
  out["installed"] = reaper_bridge_installed(dir);
  out["connected"] = status.has_value();
  out["resourceDir"] = path_text(dir);
  out["resourceDirExists"] = fs::is_directory(dir, ec);
  out["status"] = bridge_status_json(status);
  return out;
}

Json reaper_action_command(CommandContext& ctx) {
  std::string action = ctx.args.text("action");
  std::map<std::string, std::string> args = ctx.args.text_object("args");
  auto session = args.find("session");
  return bridge_result_json(
      run_reaper_action(ctx.app, session == args.end() ? std::string() : session->second, action, args));
}

}  // namespace vellora
