#pragma once
// The shell's own commands: application facts, settings, the theme, roots, and handing
// paths to the desktop.

#include <string>

#include "app/dispatch/command.h"

namespace vellora {

Json app_info_command(CommandContext& ctx);
Json get_settings_command(CommandContext& ctx);
Json set_setting_command(CommandContext& ctx);
Json set_theme_command(CommandContext& ctx);
Json list_roots_command(CommandContext& ctx);
Json open_path_command(CommandContext& ctx);
Json reveal_path_command(CommandContext& ctx);

// The assistant's shortcut: the stored "assistant.shortcut" when the global-shortcut parser
// accepts it, else "Control+Alt+Space". Never fails; takes the shared connection's lock.
std::string read_assistant_shortcut(AppState& state);

}  // namespace vellora
