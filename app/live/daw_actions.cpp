#include "app/live/daw_actions.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/audacity_actions.h"
#include "app/live/connections.h"
#include "core/audio/decode.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/history/version_names.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr const char* kArdourNotConnected = "Ardour isn't connected over OSC";
// Nothing is sent to an Ardour whose last answer to the route-list question is older than
// this without asking it again.
constexpr std::chrono::seconds kArdourAnswerFresh{4};

LiveActionResult done(std::string message, std::optional<std::string> path = std::nullopt) {
  return LiveActionResult{true, std::move(message), std::move(path)};
}

LiveActionResult ardour_action(ConnectionState& connections, const std::string& action) {
  osc::OscSocket* socket = connections.osc_socket.current();
  if (!socket) throw Error(kArdourNotConnected);
  const char* address = nullptr;
  const char* message = nullptr;
  const char* unconfirmed = nullptr;
  if (action == "add_marker") {
    address = "/add_marker";
    message = "Marker added at the playhead";
    unconfirmed = "Ardour didn't answer after the marker was sent, so it may not have been added.";
  } else if (action == "save") {
    address = "/save_state";
    message = "Saved";
    unconfirmed = "Ardour didn't answer after the save was sent, so it may not have saved.";
  } else {
    throw Error("Ardour can't do that over OSC.");
  }
  auto& probe = connections.ardour_probe;
  auto ask = [&] {
    ArdourProbe fresh;
    try {
      fresh.result = osc::query_route_list(*socket);
    } catch (const std::exception& e) {
      fresh.result = error_text(e);
    }
    fresh.at = clock::now();
    probe = std::move(fresh);
    return probe->answered();
  };
  const bool answered_lately = probe && probe->answered() && clock::now() - probe->at <= kArdourAnswerFresh;
  if (!answered_lately && !ask()) throw Error(kArdourNotConnected);
  osc::osc_send(*socket, address);
  // Ardour sends nothing back for either message, and a datagram to a port nobody listens on
  // is sent all the same: only an answer to a question asked after it, which Ardour reads in
  // order, shows that Ardour took it.
  if (!ask()) throw Error(unconfirmed);
  return done(message);
}

}  // namespace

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
      if (daw == "ardour") return ardour_action(connections, action);
      if (daw == "audacity") return audacity_action(connections, session_path, action, args);
      return resolve_live_action(connections.resolve, session_path, action, args);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(error_text(e));
  }
  throw std::runtime_error(daw + " has no live connection");
}

}  // namespace vellora
