#include "app/commands/connections.h"

#include <algorithm>
#include <mutex>

#include "app/app_state.h"
#include "app/live/live_state.h"
#include "app/live/monitor_round.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"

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
      info["userLibrary"] = path_text(ableton_user_library(ctx.state.db, home));
      // Seam: the Live control surface's installer answers here once it lands; until then
      // nothing counts as installed.
      info["installed"] = false;
    }
    info["port"] = daw == "ardour" ? Json(ardour_osc_port(ctx.state.db)) : Json(nullptr);
    // Seam: the Resolve helper's search for Python 3 answers here once it lands.
    info["python"] = nullptr;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vellora
