#include "app/live/ardour_live.h"

#include <filesystem>
#include <thread>

#include "app/live/connections.h"
#include "app/live/daw_written.h"
#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr const char* kArdourNotConnected = "Ardour isn't connected over OSC";
// Nothing is sent to an Ardour whose last answer to the route-list question is older than
// this without asking it again.
constexpr std::chrono::seconds kArdourAnswerFresh{4};
// A name longer than this would not fit the datagram Ardour reads.
constexpr size_t kMaxMarkerName = 1024;

// The session file written since `before`, waiting up to `wait`: Ardour saves on its own
// thread once it has read the message.
bool written_within(const FileStamp& before, const fs::path& session, std::chrono::milliseconds wait) {
  const auto until = clock::now() + wait;
  while (!written_since(before, session)) {
    if (clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace

LiveActionResult ardour_live_action(ConnectionState& connections, const std::string& session_path,
                                    const std::string& action, const LiveActionArgs& args,
                                    std::chrono::milliseconds save_wait) {
  osc::OscSocket* socket = connections.osc_socket.current();
  if (!socket) throw Error(kArdourNotConnected);
  const char* unconfirmed = nullptr;
  std::string name;
  if (action == "add_marker") {
    unconfirmed = "Ardour didn't answer after the marker was sent, so it may not have been added.";
    auto given = args.find("name");
    if (given != args.end() && !trim(given->second).empty()) name = given->second;
    if (name.size() > kMaxMarkerName) throw Error("That marker name is too long to send to Ardour.");
  } else if (action == "save") {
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
  // Without the session file there is nothing to tell a save by.
  if (action == "save" && session_path.empty()) {
    throw Error("Vellora can't tell which session Ardour has open; save it in Ardour.");
  }

  const fs::path session(session_path);
  const FileStamp before = file_stamp(session);
  if (action == "save") {
    osc::osc_send(*socket, "/save_state");
  } else if (name.empty()) {
    osc::osc_send(*socket, "/add_marker");
  } else {
    osc::osc_send(*socket, "/add_marker", name);
  }
  // Ardour sends nothing back for either message, and a datagram to a port nobody listens on
  // is sent all the same: only an answer to a question asked after it, which Ardour reads in
  // order, shows that Ardour took it.
  if (!ask()) throw Error(unconfirmed);

  if (action == "save") {
    // Ardour takes "/save_state" and writes nothing when its session can't be written, or when
    // the session it has open isn't the one Vellora means.
    if (!written_within(before, session, save_wait)) {
      return {false,
              "Ardour took the save, but " + path_text(session.filename()) +
                  " wasn't written. Is it the session open in Ardour, and can it be written?",
              std::nullopt};
    }
    return {true, "Saved", std::nullopt};
  }
  // Ardour keeps its markers in memory until the session is saved, so none can be read back.
  if (name.empty()) return {true, "Sent to Ardour: a marker at the playhead", std::nullopt};
  return {true, "Sent to Ardour: a marker named \u201c" + name + "\u201d at the playhead", std::nullopt};
}

}  // namespace vellora
