#pragma once
// The catalogue's query commands of the library, project and session views.

#include "app/dispatch/command.h"

namespace vellora {

Json search_sessions_command(CommandContext& ctx);
Json list_projects_command(CommandContext& ctx);
Json get_project_command(CommandContext& ctx);
Json daw_catalog_command(CommandContext& ctx);
Json project_folders_command(CommandContext& ctx);

}  // namespace vellora
