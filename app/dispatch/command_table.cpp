#include "app/dispatch/command_table.h"

#include "app/dispatch/command_bodies.h"

#include <array>
#include <cstring>


// The rows say what each command takes; its body, where one is built, comes from
// command_bodies.cpp.

namespace vellora {
namespace {

using K = CommandKind;

ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
ArgSpec opt_text(std::string_view key) { return {key, ArgKind::Text, true}; }
ArgSpec integer(std::string_view key) { return {key, ArgKind::Integer}; }
ArgSpec opt_unsigned(std::string_view key) { return {key, ArgKind::Unsigned, true}; }
ArgSpec boolean(std::string_view key) { return {key, ArgKind::Boolean}; }
ArgSpec opt_boolean(std::string_view key) { return {key, ArgKind::Boolean, true}; }
ArgSpec texts(std::string_view key) { return {key, ArgKind::Texts}; }
ArgSpec opt_texts(std::string_view key) { return {key, ArgKind::Texts, true}; }
ArgSpec text_object(std::string_view key) { return {key, ArgKind::TextObject}; }
ArgSpec record(std::string_view key) { return {key, ArgKind::Record}; }
ArgSpec records(std::string_view key) { return {key, ArgKind::Records}; }
ArgSpec choice(std::string_view key, std::vector<std::string_view> choices) {
  return {key, ArgKind::Choice, false, std::move(choices)};
}

std::vector<CommandSpec> rows_without_bodies() {
  return {
      // Catalogue and project records.
      {"daw_catalog", K::Async, {}},
      {"get_project", K::Async, {text("id")}},
      {"import_to_project", K::Async, {text("id"), texts("paths")}},
      {"list_projects", K::Async, {}},
      {"project_folders", K::Async, {text("projectId")}},
      {"search_sessions", K::Async, {text("query"), opt_text("daw"), opt_unsigned("limit")}},
      {"session_notes", K::Async, {texts("paths")}},
      {"set_project_status", K::Sync, {text("id"), text("status")}},
      {"set_unit_stage", K::Sync, {text("id"), text("folder"), text("stage")}},

      // The shell's own commands.
      {"add_note", K::Inline, {text("path"), text("body"), opt_text("tag")}},
      {"add_root", K::Inline, {text("path"), text("kind")}},
      {"add_unit", K::Inline, {text("id"), text("name")}},
      {"app_info", K::Inline, {}},
      {"get_settings", K::Inline, {}},
      {"list_roots", K::Inline, {}},
      {"open_path", K::Sync, {text("path")}},
      {"reveal_path", K::Sync, {text("path")}},
      {"set_setting", K::Inline, {text("key"), text("value")}},
      {"set_theme", K::Inline, {text("theme")}},

      // Session file readers.
      {"parse_session", K::Async, {text("path")}},

      // Library scanning, folder watching and inbox.
      {"cancel_scan", K::Sync, {}},
      {"discover", K::Async, {texts("paths")}},
      {"inbox_file", K::Async, {records("items"), text("mode")}},
      {"inbox_get_folders", K::Sync, {}},
      {"inbox_ignore", K::Sync, {texts("paths")}},
      {"inbox_items", K::Async, {}},
      {"inbox_set_folders", K::Sync, {texts("folders")}},
      {"remove_root", K::Sync, {integer("id")}},
      {"rescan", K::Sync, {}},
      {"scan_locations", K::Sync, {}},
      {"unignore", K::Sync, {text("path")}},

      // Project organisation, history and backups.
      {"backup_get_targets", K::Sync, {}},
      {"backup_project", K::Sync, {text("id")}},
      {"backup_set_targets", K::Sync, {texts("targets")}},
      {"backup_status", K::Async, {text("id")}},
      {"history_list", K::Async, {text("path")}},
      {"history_restore", K::Async, {text("snapshot"), text("session")}},
      {"journal_list", K::Sync, {}},
      {"last_backups", K::Async, {}},
      {"media_gather", K::Async, {text("path"), choice("mode", {"copy", "moveUnshared"}), opt_boolean("allVersions")}},
      {"media_report", K::Async, {text("path"), opt_boolean("allVersions")}},
      {"organize_apply", K::Async, {opt_text("under"), records("decisions")}},
      {"organize_candidates", K::Async, {opt_text("under"), opt_texts("daws")}},
      {"undo_batch", K::Async, {text("id")}},

      // DAW format conversion.
      {"convert_project", K::Async,
       {text("path"), choice("to", {"reaper", "dawproject", "ableton"}), opt_boolean("embedAudio")}},
      {"convert_targets", K::Sync, {text("path")}},

      // Pro Tools scripting client.
      {"protools_info", K::Sync, {}},
      {"protools_mix_sources", K::Async, {}},
      {"protools_session_info", K::Async, {text("path")}},

      // DAW connections and live state.
      {"connections_info", K::Sync, {}},
      {"detect_installed_daws", K::Sync, {}},
      {"drop_on_assistant", K::Async, {texts("paths")}},
      {"install_ableton_script", K::Sync, {opt_text("userLibrary")}},
      {"install_reaper_bridge", K::Sync, {opt_text("resourceDir")}},
      {"launch_daw", K::Sync, {text("daw")}},
      {"live_action", K::Async, {text("action"), text_object("args")}},
      {"live_context", K::Async, {}},
      {"open_session", K::Async, {text("path")}},
      {"reaper_action", K::Async, {text("action"), text_object("args")}},
      {"reaper_bridge_info", K::Sync, {}},
      {"set_ui_focus", K::Sync, {opt_text("projectId"), opt_text("sessionPath")}},

      // Project templates and creation.
      {"create_project", K::Sync, {record("input")}},
      {"daw_template_create_reaper", K::Sync, {text("name"), record("spec")}},
      {"daw_template_delete", K::Sync, {text("id")}},
      {"daw_template_duplicate", K::Sync, {text("id")}},
      {"daw_template_from_open", K::Sync, {opt_text("name")}},
      {"daw_template_import", K::Sync, {text("path"), opt_text("name")}},
      {"daw_template_rename", K::Sync, {text("id"), text("name")}},
      {"daw_template_set_default", K::Sync, {text("id")}},
      {"daw_template_update_reaper", K::Sync, {text("id"), text("name"), record("spec")}},
      {"daw_templates_list", K::Sync, {}},
      {"list_templates", K::Sync, {}},
      {"make_daw_template", K::Sync, {text("path")}},
      {"new_session", K::Async,
       {text("projectId"), opt_text("unitFolder"), text("daw"), opt_text("template"), boolean("open")}},
      {"reaper_presets", K::Sync, {}},

      // Audio delivery.
      {"deliver_cancel", K::Sync, {}},
      {"deliver_delete_spec", K::Sync, {text("id")}},
      {"deliver_info", K::Sync, {}},
      {"deliver_render", K::Async, {text("projectId"), boolean("stems")}},
      {"deliver_run", K::Async, {text("projectId"), text("specId"), records("sources")}},
      {"deliver_save_spec", K::Sync, {record("spec")}},
      {"deliver_sources", K::Async, {text("projectId")}},
      {"deliver_specs", K::Sync, {}},
      {"deliveries_by_client", K::Async, {}},
      {"deliveries_list", K::Async, {opt_text("projectId")}},
      {"delivery_delete", K::Async, {text("id")}},
      {"delivery_set_status", K::Async, {text("id"), text("status"), opt_text("note")}},

      // User interface.
      {"assistant_mode", K::Sync, {text("mode")}},
      {"dialog_state", K::Sync, {boolean("open")}},
      {"get_assistant_behaviour", K::Sync, {}},
      {"get_assistant_shortcut", K::Sync, {}},
      {"hide_assistant", K::Sync, {}},
      {"set_assistant_behaviour", K::Sync, {text("behaviour")}},
      {"set_assistant_shortcut", K::Sync, {opt_text("shortcut")}},
      {"show_assistant", K::Sync, {}},
      {"show_main", K::Sync, {opt_text("route")}},
  };
}

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = [] {
    std::vector<CommandSpec> out = rows_without_bodies();
    for (const CommandBodyEntry& entry : command_bodies()) {
      for (CommandSpec& row : out) {
        if (row.name == entry.name) row.body = entry.body;
      }
    }
    return out;
  }();
  return rows;
}

constexpr size_t kLongestName = 40;

// Row indexes grouped by name length, so a lookup compares only names of the right length.
struct LengthIndex {
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;
  LengthIndex() {
    for (const auto& row : table()) by_length.at(row.name.size()).push_back(&row);
  }
};

const LengthIndex& length_index() {
  static const LengthIndex index;
  return index;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  for (const CommandSpec* row : length_index().by_length[name.size()]) {
    if (std::memcmp(row->name.data(), name.data(), name.size()) == 0) return row;
  }
  return nullptr;
}

}  // namespace vellora
