#pragma once
// The assistant's commands on the session the user works in: which session that is
// (`live_context`), what the main window shows (`set_ui_focus`), actions in the DAW
// (`live_action`) and files dropped on the panel (`drop_on_assistant`).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command.h"
#include "app/live/daw_actions.h"

namespace vellora {

class App;

inline constexpr const char* kNoDawConnected =
    "No DAW is connected. Open a session in your DAW, and connect it from Settings if you haven't.";
inline constexpr const char* kOpenASessionFirst = "Open a session first, then drop files here.";

// `live_action`: runs `action` on the session the caller means (`args["session"]`, else the
// live context's active session read now, refused when that one is unsure), in that session's
// DAW, which checks as it acts that it has that session open. A file to insert is checked once
// here for every DAW. After a version saved in a DAW other than REAPER, stores the note
// against it, indexes it and sends "index-changed".
LiveActionResult run_live_action(App& app, const std::string& action, const LiveActionArgs& args);

// What became of one dropped file.
struct DropResult {
  std::string file;
  std::optional<std::string> copied_to;
  bool on_track = false;
  std::string message;
};

// `drop_on_assistant`: files each path into the project of `session` (else the active
// session, when the live context is sure of it), then puts it onto a new track in REAPER or
// Pro Tools when that is the session's DAW and the DAW has that session open, one file after
// the other; sends "index-changed" once at the end.
std::vector<DropResult> drop_on_assistant(App& app, const std::vector<std::string>& paths,
                                          const std::optional<std::string>& session = std::nullopt);

Json live_context_command(CommandContext& ctx);
Json set_ui_focus_command(CommandContext& ctx);
Json live_action_command(CommandContext& ctx);
Json drop_on_assistant_command(CommandContext& ctx);

}  // namespace vellora
