#pragma once
// The floating assistant: its modes, sizes and placement, showing and hiding it, its
// behaviour and global shortcut settings, the shortcut's handler, and the commands that
// reach all of these from the pages.

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command.h"

namespace vellora {

class App;
struct AppState;

// The assistant's modes, as the pages name them.
inline const std::vector<std::string_view> kAssistantModes = {"pill", "dot", "panel"};

// Fixes the assistant's size for `mode` and moves it to its place on the monitor it is on
// (else the primary one; with neither known it keeps its position). Throws "assistant window
// missing" without the window, or the shell's error.
void place_assistant_window(App& app, std::string_view mode);

// The one way the assistant is shown: stores `mode` as "assistant.mode", places the window,
// tells the page its mode, brings the window up without taking the focus, places it again,
// and tells the page it is visible. Throws when placing or showing fails.
void show_assistant_mode(App& app, std::string_view mode);

// The behaviour under the shared connection's lock ("auto", "shortcut" or "off").
std::string read_assistant_behaviour(AppState& state);

// The handler of the assistant's global shortcut (a press; releases never reach it): with the
// main window in front, steps aside from it; otherwise toggles the assistant as the pill. Every
// failure is dropped. Main thread.
void assistant_shortcut_pressed(App& app);

// Throw Error with the user's message unless the text is a behaviour ("auto", "shortcut",
// "off") or a shortcut with Control, Alt or Super: the rules of the two setting commands.
void check_assistant_behaviour(const std::string& behaviour);
void check_assistant_shortcut(const std::string& shortcut);

Json assistant_mode_command(CommandContext& ctx);
Json show_assistant_command(CommandContext& ctx);
Json hide_assistant_command(CommandContext& ctx);
// Brings the main window back (and hides the panel), then sends "navigate" with the route.
Json show_main_command(CommandContext& ctx);
Json dialog_state_command(CommandContext& ctx);
Json get_assistant_behaviour_command(CommandContext& ctx);
Json set_assistant_behaviour_command(CommandContext& ctx);
Json get_assistant_shortcut_command(CommandContext& ctx);
// Answers the accelerator now in force, so the page can name it.
Json set_assistant_shortcut_command(CommandContext& ctx);

}  // namespace vellora
