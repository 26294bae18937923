#pragma once
// REAPER actions from the front end and the assistant: one of a fixed set of actions carried
// out through the REAPER bridge, with the note of a saved version recorded in the catalogue.

#include <map>
#include <string>

#include "core/connect/bridge.h"

namespace vellora {

class App;

inline constexpr const char* kReaperNotConnected =
    "REAPER isn't connected. Open REAPER, and install the bridge from Settings if you haven't.";

inline constexpr const char* kReaperSaveOnceFirst = "Save the project once in REAPER first.";

// `run_reaper_action`: refuses an action outside the set ("Unknown REAPER action " + it) and
// any action while no bridge status is present, sends the rest with a wait of 8 s, and after
// a saved version stores the note ("note", "tag") against the new file, indexes it and sends
// "index-changed". REAPER's refusals come back as answers with ok false, and so do a "save" of
// a project the status shows without a file (nothing sent) and a version whose file isn't there.
BridgeResult run_reaper_action(App& app, const std::string& action,
                               const std::map<std::string, std::string>& args);

}  // namespace vellora
