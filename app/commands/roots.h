#pragma once
// Commands of the library's roots: adding, removing and rescanning them, proposing
// folders to add, discovering sessions, and the organise ignore list.

#include "app/dispatch/command.h"

namespace vellora {

Json add_root_command(CommandContext& ctx);
Json remove_root_command(CommandContext& ctx);
Json rescan_command(CommandContext& ctx);
Json scan_locations_command(CommandContext& ctx);
Json cancel_scan_command(CommandContext& ctx);
Json unignore_command(CommandContext& ctx);
Json ignored_list_command(CommandContext& ctx);
Json discover_command(CommandContext& ctx);

}  // namespace vellora
