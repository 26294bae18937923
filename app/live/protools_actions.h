#pragma once
// Live actions in Pro Tools, its bounce for a delivery, and opening a session in it. Each asks
// Pro Tools which session it has open in the same hold of the client as the action itself, so no
// other request comes between, and refuses when that isn't the session the user meant: a switch
// in Pro Tools a moment before would otherwise write one song under another's name. What is
// reported is what Vellora read back afterwards (the session file written, the memory location
// listed, the track there, the session open), never Pro Tools' word alone.

#include <filesystem>
#include <string>

#include "app/live/daw_actions.h"

namespace vellora {

class App;
struct AppState;

// Runs `action` ("save", "save_version", "add_marker", "insert_media", "ping") on the session
// file `intended_session`. A session other than the intended one open in Pro Tools, or an
// effect that can't be read back, comes back with ok false; a failure of the client throws
// with its message. A saved version's note is stored and the file catalogued once the file is
// there.
LiveActionResult protools_action(App& app, const std::string& intended_session, const std::string& action,
                                 const LiveActionArgs& args);

// Bounces the mix of the session Pro Tools has open, which must lie inside `project` (the
// session the live state last saw, `seen_session`, is named when it doesn't), into `bounces`
// under "<session> mix <date>". Returns the new file; throws with the message for the user.
std::string protools_bounce_mix(AppState& state, const std::filesystem::path& project,
                                const std::filesystem::path& seen_session,
                                const std::filesystem::path& bounces, const std::string& date);

// How asking Pro Tools to open a session ended.
enum class ProToolsOpen {
  // Pro Tools reports the session open.
  opened,
  // Pro Tools took the request and didn't answer in time; it may still open it.
  taken,
  // Pro Tools couldn't be asked (not listening, refused the request).
  not_taken,
};

// Asks Pro Tools to open `path` and reads back what it has open. Throws naming both sessions
// when Pro Tools answered and has another one open.
ProToolsOpen open_in_protools(AppState& state, const std::string& path);

}  // namespace vellora
