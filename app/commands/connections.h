#pragma once
// What the settings screen shows of the connections to Ableton Live, Ardour, Audacity and
// Resolve.

#include "app/dispatch/command.h"

namespace vellora {

Json connections_info_command(CommandContext& ctx);

}  // namespace vellora
