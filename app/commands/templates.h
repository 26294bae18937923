#pragma once
// Project templates, project creation and the DAW session template store.

#include "app/dispatch/command.h"

namespace vellora {

Json list_templates_command(CommandContext& ctx);
Json create_project_command(CommandContext& ctx);
Json preview_project_folder_command(CommandContext& ctx);
Json daw_templates_list_command(CommandContext& ctx);
Json daw_template_import_command(CommandContext& ctx);
Json daw_template_from_open_command(CommandContext& ctx);
Json make_daw_template_command(CommandContext& ctx);
Json daw_template_rename_command(CommandContext& ctx);
Json daw_template_set_default_command(CommandContext& ctx);
Json daw_template_delete_command(CommandContext& ctx);
Json daw_template_create_reaper_command(CommandContext& ctx);
Json daw_template_update_reaper_command(CommandContext& ctx);
Json daw_template_duplicate_command(CommandContext& ctx);
Json reaper_presets_command(CommandContext& ctx);

}  // namespace vellora
