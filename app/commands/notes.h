#pragma once
// Notes on sessions: listing them and adding one.

#include "app/dispatch/command.h"

namespace vellora {

Json session_notes_command(CommandContext& ctx);
Json add_note_command(CommandContext& ctx);

}  // namespace vellora
