#pragma once
// Commands of the inbox: listing incoming files with suggestions, the inbox folders, setting
// files aside and filing them into projects.

#include "app/dispatch/command.h"

namespace vellora {

Json inbox_items_command(CommandContext& ctx);
Json inbox_get_folders_command(CommandContext& ctx);
Json inbox_set_folders_command(CommandContext& ctx);
Json inbox_ignore_command(CommandContext& ctx);
Json inbox_file_command(CommandContext& ctx);

}  // namespace vellora
