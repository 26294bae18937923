#pragma once
// The DAW-connection commands built so far: opening a session and finding installed DAWs.

#include "app/dispatch/command.h"

namespace vellora {

Json open_session_command(CommandContext& ctx);
Json detect_installed_daws_command(CommandContext& ctx);

}  // namespace vellora
