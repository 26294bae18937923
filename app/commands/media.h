#pragma once
// Where a REAPER session's media lies, and gathering it into the project.

#include "app/dispatch/command.h"

namespace vellora {

Json media_report_command(CommandContext& ctx);
Json media_gather_command(CommandContext& ctx);

}  // namespace vellora
