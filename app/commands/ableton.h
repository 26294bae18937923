#pragma once
// Installing the Vellora control surface into Ableton Live's User Library.

#include "app/dispatch/command.h"

namespace vellora {

Json install_ableton_script_command(CommandContext& ctx);

}  // namespace vellora
