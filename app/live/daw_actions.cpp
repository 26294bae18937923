/*
 * Sends a live action to the DAW named by its key and brings back what that DAW answered. Live's
 * action gets the whole state and takes no lock here, while the other three share the connections
 * lock with the monitor. An exception from the DAW's code leaves as a runtime_error with its text,
 * and a refusal passes through as an ordinary result.
 */
#include "app/live/daw_actions.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/ardour_live.h"
#include "app/live/audacity_actions.h"
#include "app/live/connections.h"
#include "core/audio/decode.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/history/version_names.h"

namespace vellora {

namespace fs = std::filesystem;

// The folder test comes before the existence test because a folder exists too. With the error code
// neither test throws, so a path that can't be examined is reported as not there.
void check_media_to_insert(const std::string& file) {
  std::error_code ec;
  if (file.empty()) throw Error("No file to import");
  if (fs::is_directory(fs::path(file), ec)) throw Error("That's a folder, not a file");
  if (!fs::exists(fs::path(file), ec)) throw Error(file + " isn't there");
  check_audio_readable(fs::path(file));
}

Json live_action_result_json(const LiveActionResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["path"] = result.path ? Json(*result.path) : Json(nullptr);
  return out;
}

LiveActionResult live_action_blocking(App& app, const std::string& daw, const std::string& session_path,
                                      const std::string& action, const LiveActionArgs& args) {
  AppState& state = app.state();
  try {
    if (daw == "ableton") return ableton_live_action(state, session_path, action, args);
    if (daw == "ardour" || daw == "audacity" || daw == "resolve") {
      // Held for the whole exchange, answers included, so one exchange at a time uses the
      // socket, the pipe or the helper.
      std::lock_guard lock(state.connections_mutex);
      ConnectionState& connections = *state.connections;
      if (daw == "ardour") return ardour_live_action(connections, session_path, action, args);
      if (daw == "audacity") return audacity_action(connections, session_path, action, args);
      return resolve_live_action(state, connections.resolve, session_path, action, args);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(error_text(e));
  }
  // Reached for a key that matched none of the DAWs above: "reaper" gives "reaper has no live
  // connection".
  throw std::runtime_error(daw + " has no live connection");
}

}  // namespace vellora
