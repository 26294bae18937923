#pragma once
// Live actions in Audacity (save, save a version, add a label, import a file) through its
// scripting pipe, each checked against the project Audacity has in front as it runs.

#include <string>

#include "app/live/daw_actions.h"
#include "core/connect/audacity/audacity_front.h"

namespace vellora {

struct ConnectionState;

// What Audacity has in front now: the projects this user's Audacity holds open, told apart by
// the title of its topmost window.
audacity::AudacityFront read_audacity_front();

// Runs `action` in Audacity about `intended` (the session file the caller means; empty when it
// names none). Refuses with ok false, before anything reaches Audacity, when Audacity has
// another project in front, can't be told which, shows a dialog, or the input can't be sent
// whole; otherwise reports only what it read back afterwards. The caller holds the connections
// lock.
LiveActionResult audacity_action(ConnectionState& connections, const std::string& intended,
                                 const std::string& action, const LiveActionArgs& args);

}  // namespace vellora
