#include "app/commands/assistant.h"

#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/shell_commands.h"
#include "app/dispatch/args.h"
#include "app/setup.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/catalog/settings.h"
#include "platform/global_shortcut.h"

namespace vellora {
namespace {

constexpr const char* kDefaultShortcut = "Control+Alt+Space";

void store_mode(AppState& state, std::string_view mode) {
  try {
    std::lock_guard lock(state.db_mutex);
    store_setting(state.db, setting_key::assistant_mode, mode);
  } catch (const std::exception& e) {
    // The mode is a convenience for the page's next start; the window is placed regardless.
    log_error("could not store the assistant's mode: ", e);
  }
}

void emit_assistant_mode(App& app, std::string_view mode) {
  app.emit("assistant-mode", Json(std::string(mode)), EventTarget::Assistant);
}

void set_assistant_visible(App& app, bool visible) {
  app.emit("assistant-visible", Json(visible), EventTarget::Assistant);
}

// Registers `shortcut`, turning the platform's refusal into the message the user sees.
void register_or_refuse(App& app, const std::string& shortcut, const std::string& previous) {
  try {
    app.shortcuts().register_shortcut(shortcut);
  } catch (const std::exception& e) {
    try {
      app.shortcuts().register_shortcut(previous);
    } catch (const std::exception&) {
      // The old keys may have been taken meanwhile too; the refusal below says what failed.
    }
    throw Error("Those keys are already taken by another app or the system (" + std::string(e.what()) +
                "). Try another combination.");
  }
}

}  // namespace

void place_assistant_window(App& app, std::string_view mode) {
  if (!app.has_window("assistant")) throw Error("assistant window missing");
  PanelSize size = assistant_panel_size(mode);
  std::optional<PhysicalPoint> position;
  if (auto monitor = app.assistant_monitor()) position = assistant_panel_position(mode, *monitor);
  app.set_assistant_frame(size, position);
}

void show_assistant_mode(App& app, std::string_view mode) {
  store_mode(app.state(), mode);
  place_assistant_window(app, mode);
  emit_assistant_mode(app, mode);
  if (!app.has_window("assistant")) throw Error("assistant window missing");
  app.raise_assistant();
  // Placed again once shown: a window manager may move a window as it maps it.
  place_assistant_window(app, mode);
  set_assistant_visible(app, true);
}

std::string read_assistant_behaviour(AppState& state) {
  try {
    std::lock_guard lock(state.db_mutex);
    return read_assistant_behaviour(state.db);
  } catch (const std::exception&) {
    // A settings table that cannot be read leaves the assistant at its default behaviour.
    return "auto";
  }
}

void assistant_shortcut_pressed(App& app) {
  try {
    std::string behaviour = read_assistant_behaviour(app.state());
    if (behaviour == "off" || !app.has_window("main")) return;
    bool in_front = app.window_focused("main").value_or(false) && app.window_shown("main").value_or(false) &&
                    !app.window_minimized("main").value_or(false);
    if (in_front) {
      if (behaviour == "shortcut") {
        show_assistant_mode(app, "pill");
        app.minimize_window("main");
      } else if (behaviour == "auto") {
        // The focus tracker sees the user leave and brings the dot.
        app.minimize_window("main");
      }
      return;
    }
    if (!app.has_window("assistant")) return;
    if (app.window_shown("assistant").value_or(false)) {
      app.set_window_visible("assistant", false);
    } else {
      show_assistant_mode(app, "pill");
    }
  } catch (const std::exception&) {
    // A shortcut press has nobody to answer; the next press starts afresh.
  }
}

Json assistant_mode_command(CommandContext& ctx) {
  std::string mode = ctx.args.choice("mode", kAssistantModes);
  store_mode(ctx.state, mode);
  place_assistant_window(ctx.app, mode);
  emit_assistant_mode(ctx.app, mode);
  return nullptr;
}

Json show_assistant_command(CommandContext& ctx) {
  if (read_assistant_behaviour(ctx.state) == "off") {
    throw Error("The floating assistant is turned off. Turn it on in Settings › Floating assistant.");
  }
  show_assistant_mode(ctx.app, "pill");
  if (ctx.app.has_window("main")) ctx.app.minimize_window("main");
  return nullptr;
}

Json hide_assistant_command(CommandContext& ctx) {
  if (!ctx.app.has_window("assistant")) throw Error("assistant window missing");
  ctx.app.hide_assistant_window();
  return nullptr;
}

Json show_main_command(CommandContext& ctx) {
  std::optional<std::string> route = ctx.args.optional_text("route");
  if (!ctx.app.has_window("main")) throw Error("main window missing");
  ctx.app.show_main_window();
  if (route) ctx.app.emit("navigate", Json(*route), EventTarget::Main);
  return nullptr;
}

Json dialog_state_command(CommandContext& ctx) {
  ctx.state.dialog_open.store(ctx.args.boolean("open"), std::memory_order_relaxed);
  return nullptr;
}

Json get_assistant_behaviour_command(CommandContext& ctx) {
  return read_assistant_behaviour(ctx.state);
}

void check_assistant_behaviour(const std::string& behaviour) {
  if (behaviour != "auto" && behaviour != "shortcut" && behaviour != "off") {
    throw Error("Unknown assistant setting: " + behaviour);
  }
}

void check_assistant_shortcut(const std::string& shortcut) {
  auto parsed = parse_shortcut(shortcut);
  if (!parsed) throw Error("\u201c" + shortcut + "\u201d isn't a shortcut Vellora can use");
  if ((parsed->modifiers & (Shortcut::control | Shortcut::alt | Shortcut::super)) == 0) {
    throw Error(
        "Use at least one of Control, Alt or Super, so the shortcut doesn't get in the way of typing.");
  }
}

Json set_assistant_behaviour_command(CommandContext& ctx) {
  std::string behaviour = ctx.args.text("behaviour");
  check_assistant_behaviour(behaviour);
  {
    std::lock_guard lock(ctx.state.db_mutex);
    store_setting(ctx.state.db, setting_key::assistant_behaviour, behaviour);
  }
  register_assistant_shortcut(ctx.app, behaviour);
  emit_to_all_windows(ctx.app, "assistant-behaviour", behaviour);
  return nullptr;
}

Json get_assistant_shortcut_command(CommandContext& ctx) {
  return read_assistant_shortcut(ctx.state);
}

Json set_assistant_shortcut_command(CommandContext& ctx) {
  std::string shortcut = ctx.args.optional_text("shortcut").value_or(kDefaultShortcut);
  check_assistant_shortcut(shortcut);
  std::string previous = read_assistant_shortcut(ctx.state);
  // Where no desktop session can grab keys, the shortcut is kept for the next desktop start
  // rather than refused as if another program held those keys.
  bool registers = read_assistant_behaviour(ctx.state) != "off" && ctx.app.shortcuts().available();
  ctx.app.shortcuts().unregister_all();
  if (registers) register_or_refuse(ctx.app, shortcut, previous);
  try {
    std::lock_guard lock(ctx.state.db_mutex);
    store_setting(ctx.state.db, setting_key::assistant_shortcut, shortcut);
  } catch (const std::exception&) {
    // The stored shortcut is the one registered at the next start: keep the old one in force
    // now too, so the keys that work are the keys the settings show.
    if (registers) {
      ctx.app.shortcuts().unregister_all();
      try {
        ctx.app.shortcuts().register_shortcut(previous);
      } catch (const std::exception&) {
        // Nothing better to offer; the store failure below is what the user hears.
      }
    }
    throw;
  }
  emit_to_all_windows(ctx.app, "assistant-shortcut", shortcut);
  return shortcut;
}

}  // namespace vellora
