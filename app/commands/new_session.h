#pragma once
// A new session for a project or one of its units, in any DAW: a copy of a template, a
// generated REAPER or DAWproject file, or a session the DAW makes itself (Pro Tools, Audacity,
// Resolve); and starting a DAW application, with or without a file.

#include <optional>
#include <string>

#include "app/dispatch/command.h"
#include "core/daw/daw.h"

namespace vellora {

// What new_session asks for.
struct NewSessionRequest {
  std::string project_id;
  // The unit's folder name; none for a session at project level.
  std::optional<std::string> unit_folder;
  Daw daw = Daw::reaper;
  // A session file or bundle to start from; none asks the DAW template store.
  std::optional<std::string> template_path;
  bool open = false;
};

// The answer of new_session; `path` is none only for "needs-template".
struct NewSessionResult {
  std::optional<std::string> path;
  std::string how;
  std::string message;
  std::string folder;
  bool opened = false;
};

// Makes the session, indexes it and sends "index-changed", and opens it when asked (or always,
// when the DAW made it). Throws Error with the sentence for the user.
NewSessionResult new_session(App& app, const NewSessionRequest& request);

Json new_session_json(const NewSessionResult& result);

// Starts the DAW's installed application, with `file` when given, without waiting for it.
// Without the application a file goes to its default application, and a failure says so in a
// sentence for the user; with neither it throws that no desktop entry for the DAW was found, and
// what to do. Start failures throw with the system's message.
void open_in_daw(Daw daw, const std::optional<std::string>& file);

Json new_session_command(CommandContext& ctx);
Json launch_daw_command(CommandContext& ctx);

}  // namespace vellora
