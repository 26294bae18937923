#pragma once
// The DAW-connection commands of this adapter: opening a session, finding installed DAWs, the
// REAPER bridge and REAPER's actions.

#include "app/dispatch/command.h"

namespace vellora {

Json open_session_command(CommandContext& ctx);
Json detect_installed_daws_command(CommandContext& ctx);
Json install_reaper_bridge_command(CommandContext& ctx);
Json reaper_bridge_info_command(CommandContext& ctx);
Json reaper_action_command(CommandContext& ctx);

}  // namespace vellora
