#pragma once
// REAPER actions from the front end and the assistant: one of a fixed set of actions carried
// out through the REAPER bridge on the project Vellora means, with what REAPER did read back
// before it is reported, and the note of a saved version recorded in the catalogue.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/connect/bridge.h"

namespace vellora {

class App;
struct AppState;

inline constexpr const char* kReaperNotConnected =
    "REAPER isn't connected. Open REAPER, and install the bridge from Settings if you haven't.";

inline constexpr const char* kReaperSaveOnceFirst = "Save the project once in REAPER first.";

// A bridge script installed by an older Vellora acts on whatever project is open and reads
// nothing back, so its word is not taken.
inline constexpr const char* kReaperOldBridge =
    "REAPER's bridge is an older one that can't confirm which project it acted on, so Vellora "
    "can't tell what REAPER did. Reinstall the bridge from Settings.";

inline constexpr std::chrono::milliseconds kReaperActionWait{8000};

// How a wait on the bridge follows REAPER: its status and process, and the program's quit.
BridgeWait reaper_wait(AppState& state, std::chrono::milliseconds limit);

// `run_reaper_action`: refuses an action outside the set ("Unknown REAPER action " + it) and
// any action while no bridge status is present; sends the rest with "expect" set to `intended`
// (the session Vellora means; the bridge refuses when REAPER has another one open) and waits
// up to `wait`. An answer is ok only when the script checked `intended` and, for a save, the
// file's stamp moved; for a version, the returned file is a new `<base>_vNNN` beside
// `intended`, and then its note ("note", "tag") is stored, the file indexed and
// "index-changed" sent. Refusals and unconfirmed effects come back with ok false; a time-out,
// REAPER closing and an unreadable answer throw Error with the sentence for the user.
BridgeResult run_reaper_action(App& app, const std::string& intended, const std::string& action,
                               const std::map<std::string, std::string>& args,
                               std::chrono::milliseconds wait = kReaperActionWait);

// What REAPER rendered for one request: the mix "<name>.wav" or the stems "<name> - <track>.wav"
// into `folder`, of the project `intended`. Only files REAPER made just now under those names
// in that folder are returned; Error with the reason otherwise (another project open, a
// render that made nothing, an answer naming other files), and the wait's own errors.
std::vector<std::string> reaper_render(const std::filesystem::path& bridge_dir, const std::string& intended,
                                       const std::filesystem::path& folder, const std::string& name,
                                       bool stems, const BridgeWait& wait);

}  // namespace vellora
