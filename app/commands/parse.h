#pragma once
// The parse_session command: a session's health summary, through the parse cache.

#include "app/dispatch/command.h"

namespace vellora {

// parse_session {path}: the ParsedSession JSON of a session file or bundle folder.
Json parse_session_command(CommandContext& ctx);

}  // namespace vellora
