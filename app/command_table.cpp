/*
 * Lists the commands by name, each with its kind, the arguments it takes and the function that
 * carries it out, and finds a row by name. Small helpers build the argument descriptions inside
 * the rows. The table is built on first use, and the first lookup adds an index of pointers into
 * it, grouped by name length; later lookups reuse both. Neither changes after that, so rows can be
 * handed out by pointer or span.
 */
#include "app/command_table.h"

#include <array>
#include <cstring>

#include "app/commands/edits.h"
#include "app/commands/notes.h"
#include "app/commands/parse.h"
#include "app/commands/projects.h"
#include "app/commands/roots.h"
#include "app/commands/shell_commands.h"
#include "app/commands/templates.h"

// A command's body is added by defining it in its module under app/commands/, declaring it
// in that module's header, and naming it in the command's row below in place of nullptr.

namespace vellora {
namespace {

using K = CommandKind;

// The key has to match the one the command's body asks for: `opt_text("userLibrary")` pairs with
// `optional_text("userLibrary")` in `install_ableton_script_command`. The text behind it should
// outlive the table, as the literals used here do, since a `string_view` owns nothing.
ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
// The third value marks an argument that may be left out; `set_assistant_shortcut_command`, for
// instance, then uses its default keys.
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
// For an argument limited to listed words, such as `mode` of `media_gather`, which lists `copy`
// and `moveUnshared`. The vector is taken by value so it can be moved into the result; its views
// must also point to text that lasts.
ArgSpec choice(std::string_view key, std::vector<std::string_view> choices) {
  // `false` is spelled out because the values are matched by position and the choices come fourth.
  return {key, ArgKind::Choice, false, std::move(choices)};
}

// A function-local static is built at the first call, even with several threads arriving together,
// so start-up order between source files doesn't matter. The vector is const and never
// reallocates, which keeps row addresses good for `LengthIndex` and the callers of `find_command`.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = {
      // Catalogue and project records.
      {"daw_catalog", K::Async, {}, daw_catalog_command},
      {"get_project", K::Async, {text("id")}, get_project_command},
      {"import_to_project", K::Async, {text("id"), texts("paths")}, import_to_project_command},
      {"list_projects", K::Async, {}, list_projects_command},
      {"project_folders", K::Async, {text("projectId")}, project_folders_command},
      {"search_sessions", K::Async, {text("query"), opt_text("daw"), opt_unsigned("limit")}, search_sessions_command},
      {"session_notes", K::Async, {texts("paths")}, session_notes_command},
      {"set_project_status", K::Sync, {text("id"), text("status")}, set_project_status_command},
      {"set_unit_stage", K::Sync, {text("id"), text("folder"), text("stage")}, set_unit_stage_command},

      // The shell's own commands.
      {"add_note", K::Inline, {text("path"), text("body"), opt_text("tag")}, add_note_command},
      {"add_root", K::Inline, {text("path"), text("kind")}, add_root_command},
      {"add_unit", K::Inline, {text("id"), text("name")}, add_unit_command},
      {"app_info", K::Inline, {}, app_info_command},
      {"get_settings", K::Inline, {}, get_settings_command},
      {"list_roots", K::Inline, {}, list_roots_command},
      {"open_path", K::Sync, {text("path")}, open_path_command},
      {"reveal_path", K::Sync, {text("path")}, reveal_path_command},
      {"set_setting", K::Inline, {text("key"), text("value")}, set_setting_command},
      {"set_theme", K::Inline, {text("theme")}, set_theme_command},

      // Session file readers.
      {"parse_session", K::Async, {text("path")}, parse_session_command},

      // Library scanning, folder watching and inbox.
      {"cancel_scan", K::Sync, {}, cancel_scan_command},
      {"discover", K::Async, {texts("paths")}, discover_command},
      {"inbox_file", K::Async, {records("items"), text("mode")}, nullptr},
      {"inbox_get_folders", K::Sync, {}, nullptr},
      {"inbox_ignore", K::Sync, {texts("paths")}, nullptr},
      {"inbox_items", K::Async, {}, nullptr},
      {"inbox_set_folders", K::Sync, {texts("folders")}, nullptr},
      {"remove_root", K::Sync, {integer("id")}, remove_root_command},
      {"rescan", K::Sync, {}, rescan_command},
      {"scan_locations", K::Sync, {}, scan_locations_command},
      {"unignore", K::Sync, {text("path")}, unignore_command},

      // Project organisation, history and backups.
      {"backup_get_targets", K::Sync, {}, nullptr},
      {"backup_project", K::Sync, {text("id")}, nullptr},
      {"backup_set_targets", K::Sync, {texts("targets")}, nullptr},
      {"backup_status", K::Async, {text("id")}, nullptr},
      {"history_list", K::Async, {text("path")}, nullptr},
      {"history_restore", K::Async, {text("snapshot"), text("session")}, nullptr},
      {"journal_list", K::Sync, {}, nullptr},
      {"last_backups", K::Async, {}, nullptr},
      {"media_gather", K::Async, {text("path"), choice("mode", {"copy", "moveUnshared"}), opt_boolean("allVersions")},
       nullptr},
      {"media_report", K::Async, {text("path"), opt_boolean("allVersions")}, nullptr},
      {"organize_apply", K::Async, {opt_text("under"), records("decisions")}, nullptr},
      {"organize_candidates", K::Async, {opt_text("under"), opt_texts("daws")}, nullptr},
      {"undo_batch", K::Async, {text("id")}, nullptr},

      // DAW format conversion.
      {"convert_project", K::Async,
       {text("path"), choice("to", {"reaper", "dawproject", "ableton"}), opt_boolean("embedAudio")}, nullptr},
      {"convert_targets", K::Sync, {text("path")}, nullptr},

      // Pro Tools scripting client.
      {"protools_info", K::Sync, {}, nullptr},
      {"protools_mix_sources", K::Async, {}, nullptr},
      {"protools_session_info", K::Async, {text("path")}, nullptr},

      // DAW connections and live state.
      {"connections_info", K::Sync, {}, nullptr},
      {"detect_installed_daws", K::Sync, {}, nullptr},
      {"drop_on_assistant", K::Async, {texts("paths")}, nullptr},
      {"install_ableton_script", K::Sync, {opt_text("userLibrary")}, nullptr},
      {"install_reaper_bridge", K::Sync, {opt_text("resourceDir")}, nullptr},
      {"launch_daw", K::Sync, {text("daw")}, nullptr},
      {"live_action", K::Async, {text("action"), text_object("args")}, nullptr},
      {"live_context", K::Async, {}, nullptr},
      {"open_session", K::Async, {text("path")}, nullptr},
      {"reaper_action", K::Async, {text("action"), text_object("args")}, nullptr},
      {"reaper_bridge_info", K::Sync, {}, nullptr},
      {"set_ui_focus", K::Sync, {opt_text("projectId"), opt_text("sessionPath")}, nullptr},

      // Project templates and creation.
      {"create_project", K::Sync, {record("input")}, nullptr},
      {"daw_template_create_reaper", K::Sync, {text("name"), record("spec")}, nullptr},
      {"daw_template_delete", K::Sync, {text("id")}, nullptr},
      {"daw_template_duplicate", K::Sync, {text("id")}, nullptr},
      {"daw_template_from_open", K::Sync, {opt_text("name")}, nullptr},
      {"daw_template_import", K::Sync, {text("path"), opt_text("name")}, nullptr},
      {"daw_template_rename", K::Sync, {text("id"), text("name")}, nullptr},
      {"daw_template_set_default", K::Sync, {text("id")}, nullptr},
      {"daw_template_update_reaper", K::Sync, {text("id"), text("name"), record("spec")}, nullptr},
      {"daw_templates_list", K::Sync, {}, nullptr},
      {"list_templates", K::Sync, {}, list_templates_command},
      {"make_daw_template", K::Sync, {text("path")}, nullptr},
      {"new_session", K::Async,
       {text("projectId"), opt_text("unitFolder"), text("daw"), opt_text("template"), boolean("open")}, nullptr},
      {"reaper_presets", K::Sync, {}, nullptr},

      // Audio delivery.
      {"deliver_cancel", K::Sync, {}, nullptr},
      {"deliver_delete_spec", K::Sync, {text("id")}, nullptr},
      {"deliver_info", K::Sync, {}, nullptr},
      {"deliver_render", K::Async, {text("projectId"), boolean("stems")}, nullptr},
      {"deliver_run", K::Async, {text("projectId"), text("specId"), records("sources")}, nullptr},
      {"deliver_save_spec", K::Sync, {record("spec")}, nullptr},
      {"deliver_sources", K::Async, {text("projectId")}, nullptr},
      {"deliver_specs", K::Sync, {}, nullptr},
      {"deliveries_by_client", K::Async, {}, nullptr},
      {"deliveries_list", K::Async, {opt_text("projectId")}, nullptr},
      {"delivery_delete", K::Async, {text("id")}, nullptr},
      {"delivery_set_status", K::Async, {text("id"), text("status"), opt_text("note")}, nullptr},

      // User interface.
      {"assistant_mode", K::Sync, {text("mode")}, nullptr},
      {"dialog_state", K::Sync, {boolean("open")}, nullptr},
      {"get_assistant_behaviour", K::Sync, {}, nullptr},
      {"get_assistant_shortcut", K::Sync, {}, nullptr},
      {"hide_assistant", K::Sync, {}, nullptr},
      {"set_assistant_behaviour", K::Sync, {text("behaviour")}, nullptr},
      {"set_assistant_shortcut", K::Sync, {opt_text("shortcut")}, nullptr},
      {"show_assistant", K::Sync, {}, nullptr},
      {"show_main", K::Sync, {opt_text("route")}, nullptr},
  };
  return rows;
}

// Upper limit on the length of a command name, with room to spare: the longest in the table has 26
// characters (`daw_template_update_reaper`). Adding a name of more than 40 means raising this, or
// building the index throws.
constexpr size_t kLongestName = 40;

// Row indexes grouped by name length, so a lookup compares only names of the right length.
struct LengthIndex {
  // One slot for each length from 0 to 40, hence the `+ 1`. The slots hold pointers, so no row is
  // copied.
  std::array<std::vector<const CommandSpec*>, kLongestName + 1> by_length;
  LengthIndex() {
    // `at` checks the slot, so a row name of 41 characters throws `std::out_of_range` at the first
    // lookup instead of writing outside the array.
    for (const auto& row : table()) by_length.at(row.name.size()).push_back(&row);
  }
};

const LengthIndex& length_index() {
  // Built by the first lookup. Its constructor calls `table`, so the rows exist before the
  // pointers to them and are destroyed after them.
  static const LengthIndex index;
  return index;
}

}  // namespace

// The span views the table itself, in the order written above, without copying it.
std::span<const CommandSpec> command_table() { return table(); }

// Matches the exact bytes, case included, and answers nullptr for an unknown name. For `unignore`,
// the slot for length 8 holds six rows: `add_note`, `add_root`, `add_unit`, `app_info` and
// `discover` fail the comparison and the sixth matches. An empty name meets an empty slot and also
// gets nullptr.
const CommandSpec* find_command(std::string_view name) {
  // Has to come before the indexing below, which isn't checked: a 41-character name would reach
  // past the last slot.
  if (name.size() > kLongestName) return nullptr;
  // Rows keep their table order within a slot, so if a name were listed twice the earlier row
  // would answer.
  for (const CommandSpec* row : length_index().by_length[name.size()]) {
    // Both names have the same length here, so `memcmp` stays inside each and needs no terminating
    // zero.
    if (std::memcmp(row->name.data(), name.data(), name.size()) == 0) return row;
  }
  return nullptr;
}

}  // namespace vellora
