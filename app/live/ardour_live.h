#pragma once
// Live actions in Ardour over its OSC surface. Ardour answers neither "/save_state" nor
// "/add_marker", and its surface can't be asked which session is open, so a save counts only
// when the session file meant was written afterwards, and a marker is reported as sent, which
// is all Vellora can know of it.

#include <chrono>
#include <string>

#include "app/live/daw_actions.h"

namespace vellora {

struct ConnectionState;

// How long a save waits for Ardour to write the session file after it took the message.
inline constexpr std::chrono::milliseconds kArdourSaveWait{5000};

// "save" or "add_marker" in Ardour through the monitor's socket, about the session file
// `session_path`. Throws with the message for the user when Ardour isn't reached or doesn't
// answer after the message; a save Ardour took without writing `session_path` within
// `save_wait` comes back with ok false.
LiveActionResult ardour_live_action(ConnectionState& connections, const std::string& session_path,
                                    const std::string& action, const LiveActionArgs& args,
                                    std::chrono::milliseconds save_wait = kArdourSaveWait);

}  // namespace vellora
