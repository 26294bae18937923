#pragma once
// The DAW-connection commands built so far: opening a session.

#include "app/dispatch/command.h"

namespace vellora {

Json open_session_command(CommandContext& ctx);

}  // namespace vellora
