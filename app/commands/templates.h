#pragma once
// The project templates the new-project dialog offers.

#include "app/dispatch/command.h"

namespace vellora {

Json list_templates_command(CommandContext& ctx);

}  // namespace vellora
