#pragma once
// Live actions carried out in Pro Tools over its scripting connection, on the session the
// caller means.

#include <string>

#include "app/live/daw_actions.h"

namespace vellora {

class App;

// `protools_action`: runs `action` ("save", "save_version", "add_marker", "insert_media",
// "ping") in Pro Tools about the session `intended_path`. Refusals come back with ok false;
// transport failures throw with the message for the user.
LiveActionResult protools_action(App& app, const std::string& intended_path, const std::string& action,
                                 const LiveActionArgs& args);

}  // namespace vellora
