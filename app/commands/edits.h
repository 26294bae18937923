#pragma once
// Commands that edit a project from its page: units, stages, status, and files
// dropped onto it.

#include "app/dispatch/command.h"

namespace vellora {

Json add_unit_command(CommandContext& ctx);
Json set_unit_stage_command(CommandContext& ctx);
Json set_project_status_command(CommandContext& ctx);
Json import_to_project_command(CommandContext& ctx);

}  // namespace vellora
