#pragma once
// Live actions (save, save a version, add a marker, insert a file, ping) carried out in the
// DAWs reached through the connection monitor's channels or through Live's bridge folder:
// Ardour, Audacity, Ableton Live and Resolve.

#include <map>
#include <optional>
#include <string>

#include "app/dispatch/command.h"

namespace vellora {

class App;

// What a live action did, as the panel shows it.
struct LiveActionResult {
  bool ok = false;
  std::string message;
  // The new file of a saved version; none for every other action.
  std::optional<std::string> path;
};

Json live_action_result_json(const LiveActionResult& result);

using LiveActionArgs = std::map<std::string, std::string>;

// Throws the reason for the user when `file` isn't audio that can be put on a track: no file
// given, a folder, nothing there, or a file the audio decoder can't open. Checked before a DAW
// is asked, since each DAW fails at such a file in its own way (a dialog, an empty track).
void check_media_to_insert(const std::string& file);

// Runs `action` in the DAW `daw` ("ardour", "audacity", "ableton", "resolve") about the
// session `session_path` (may be empty). Blocks while the DAW answers: run it on the blocking
// worker pool. A refusal by the DAW comes back with ok false; anything else that goes wrong
// throws std::runtime_error with the message for the user.
LiveActionResult live_action_blocking(App& app, const std::string& daw, const std::string& session_path,
                                      const std::string& action, const LiveActionArgs& args);

}  // namespace vellora
