#include "app/commands/shell_commands.h"

#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_state.h"
#include "app/build_info.h"
#include "app/commands/setting_rules.h"
#include "app/dispatch/args.h"
#include "app/live/open_session.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/settings.h"
#include "platform/global_shortcut.h"
#include "platform/open_path.h"

namespace vellora {

// Every page asks for this (app_info) and every caller takes the shared connection's lock, so
// the lock is held only for the row's read: the statement comes prepared from the connection's
// cache and the text is checked after the lock is released. The answer is the one
// vellora::read_assistant_shortcut gives.
std::string read_assistant_shortcut(AppState& state) {
  std::optional<std::string> stored;
  {
    std::lock_guard lock(state.db_mutex);
    try {
      auto statement = state.db.cached("SELECT value FROM settings WHERE key = ?1");
      statement->bind(1, std::string_view(setting_key::assistant_shortcut));
      if (statement->step()) stored = statement->column_text(0);
    } catch (const std::exception&) {
      // As read_setting: a catalogue that can't be read gives the default shortcut.
    }
  }
  if (stored && is_valid_shortcut(*stored)) return *stored;
  return kDefaultAssistantShortcut;
}

Json app_info_command(CommandContext& ctx) {
  Json facts = Json::object();
  facts["version"] = app_version();
  facts["platform"] = "linux";
  facts["dataDir"] = path_text(ctx.state.data_dir);
  facts["assistantShortcut"] = read_assistant_shortcut(ctx.state);
  return facts;
}

Json get_settings_command(CommandContext& ctx) {
  std::map<std::string, std::string> all;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    all = get_all_settings(ctx.state.db);
  }
  Json map = Json::object();
  for (auto& [key, value] : all) map[key] = value;
  return map;
}

Json set_setting_command(CommandContext& ctx) {
  std::string key = ctx.args.text("key");
  std::string value = checked_setting(ctx.state, key, ctx.args.text("value"));
  if (!known_setting(key)) throw ctx.args.invalid("key", "unknown setting `" + key + "`");
  std::lock_guard lock(ctx.state.db_mutex);
  store_setting(ctx.state.db, key, value);
  return nullptr;
}

Json set_theme_command(CommandContext& ctx) {
  // The same rule as storing the key through set_setting.
  std::string theme = checked_setting(ctx.state, setting_key::theme, ctx.args.text("theme"));
  {
    std::lock_guard lock(ctx.state.db_mutex);
    store_setting(ctx.state.db, setting_key::theme, theme);
  }
  emit_to_all_windows(ctx.app, "theme-changed", theme);
  return nullptr;
}

Json list_roots_command(CommandContext& ctx) {
  std::vector<RootRow> rows;
  {
    std::lock_guard lock(ctx.state.db_mutex);
    rows = list_root_rows(ctx.state.db);
  }
  Json roots = Json::array();
  for (const auto& row : rows) roots.push_back(to_json(row));
  return roots;
}

Json open_path_command(CommandContext& ctx) {
  open_in_default_app(ctx.args.text("path"));
  return nullptr;
}

Json reveal_path_command(CommandContext& ctx) {
  std::string path = ctx.args.text("path");
  try {
    reveal_in_file_manager(path);
  } catch (const OpenFailed& e) {
    log_line("showing " + path + ": " + e.reason());
    throw Error(e.what());
  }
  return nullptr;
}

}  // namespace vellora
