#include "app/commands/connections.h"

#include <algorithm>
#include <mutex>

#include "app/app_state.h"
#include "app/live/live_state.h"
#include "app/live/monitor_round.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/connect/ableton/ableton_script.h"
#include "core/connect/resolve/resolve_helper.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// One entry of the live state's "connected" list, written as "live-changed" writes it.
Json live_daw_json(const LiveDaw& daw) {
  LiveState only;
  only.connected.push_back(daw);
  return live_state_json(only)["connected"][0];
}

}  // namespace

Json connections_info_command(CommandContext& ctx) {
  const fs::path home = home_dir().home.value_or(fs::path());
  const LiveState live = copy_live_state(ctx.state);
  Json out = Json::array();
  std::lock_guard lock(ctx.state.db_mutex);
  for (const char* key : {"ableton", "ardour", "audacity", "resolve"}) {
    const std::string daw = key;
    Json info = Json::object();
    info["daw"] = daw;
    info["running"] = std::find(live.running.begin(), live.running.end(), daw) != live.running.end();
    info["enabled"] = connection_enabled(ctx.state.db, daw);
    info["connected"] = nullptr;
    for (const auto& entry : live.connected) {
      if (entry.daw == daw) {
        info["connected"] = live_daw_json(entry);
        break;
      }
    }
    auto error = live.connect_errors.find(daw);
    info["error"] = error == live.connect_errors.end() ? Json(nullptr) : Json(error->second);
    info["userLibrary"] = nullptr;
    info["installed"] = nullptr;
    if (daw == "ableton") {
      const fs::path library = ableton_user_library(ctx.state.db, home);
      info["userLibrary"] = path_text(library);
      info["installed"] = ableton_script_installed(library);
    }
    info["port"] = daw == "ardour" ? Json(ardour_osc_port(ctx.state.db)) : Json(nullptr);
    info["python"] = nullptr;
    if (daw == "resolve") {
      if (auto python = resolve::find_python3()) info["python"] = path_text(*python);
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vellora
