#include "app/dispatch/command_bodies.h"

#include "app/commands/ableton.h"
#include "app/commands/assistant.h"
#include "app/commands/connect.h"
#include "app/commands/connections.h"
#include "app/commands/convert.h"
#include "app/commands/deliver.h"
#include "app/commands/edits.h"
#include "app/commands/history.h"
#include "app/commands/inbox.h"
#include "app/commands/journal.h"
#include "app/commands/live.h"
#include "app/commands/media.h"
#include "app/commands/new_session.h"
#include "app/commands/notes.h"
#include "app/commands/organize.h"
#include "app/commands/parse.h"
#include "app/commands/projects.h"
#include "app/commands/protools.h"
#include "app/commands/roots.h"
#include "app/commands/shell_commands.h"
#include "app/commands/templates.h"

// A command's body is added by defining it in its adapter under app/commands/, declaring it
// in that adapter's header, and naming it here. A contract command not listed here is
// answered as an unknown command.

namespace vellora {

std::span<const CommandBodyEntry> command_bodies() {
  static const CommandBodyEntry bodies[] = {
      {"add_note", add_note_command},
      {"add_root", add_root_command},
      {"add_unit", add_unit_command},
      {"app_info", app_info_command},
      {"assistant_mode", assistant_mode_command},
      {"backup_get_targets", backup_get_targets_command},
      {"backup_project", backup_project_command},
      {"backup_set_targets", backup_set_targets_command},
      {"backup_status", backup_status_command},
      {"cancel_scan", cancel_scan_command},
      {"connections_info", connections_info_command},
      {"convert_project", convert_project_command},
      {"convert_targets", convert_targets_command},
      {"daw_catalog", daw_catalog_command},
      {"deliver_cancel", deliver_cancel_command},
      {"deliver_delete_spec", deliver_delete_spec_command},
      {"deliver_info", deliver_info_command},
      {"deliver_render", deliver_render_command},
      {"deliver_run", deliver_run_command},
      {"deliver_save_spec", deliver_save_spec_command},
      {"deliver_sources", deliver_sources_command},
      {"deliver_specs", deliver_specs_command},
      {"deliveries_by_client", deliveries_by_client_command},
      {"deliveries_list", deliveries_list_command},
      {"delivery_delete", delivery_delete_command},
      {"delivery_set_status", delivery_set_status_command},
      {"detect_installed_daws", detect_installed_daws_command},
      {"dialog_state", dialog_state_command},
      {"discover", discover_command},
      {"get_assistant_behaviour", get_assistant_behaviour_command},
      {"get_assistant_shortcut", get_assistant_shortcut_command},
      {"get_project", get_project_command},
      {"get_settings", get_settings_command},
      {"hide_assistant", hide_assistant_command},
      {"show_main", show_main_command},
      {"history_list", history_list_command},
      {"history_restore", history_restore_command},
      {"ignored_list", ignored_list_command},
      {"import_to_project", import_to_project_command},
      {"inbox_file", inbox_file_command},
      {"inbox_get_folders", inbox_get_folders_command},
      {"inbox_ignore", inbox_ignore_command},
      {"inbox_items", inbox_items_command},
      {"inbox_set_folders", inbox_set_folders_command},
      {"last_backups", last_backups_command},
      {"journal_list", journal_list_command},
      {"list_projects", list_projects_command},
      {"list_roots", list_roots_command},
      {"list_templates", list_templates_command},
      {"create_project", create_project_command},
      {"preview_project_folder", preview_project_folder_command},
      {"daw_template_create_reaper", daw_template_create_reaper_command},
      {"daw_template_delete", daw_template_delete_command},
      {"daw_template_duplicate", daw_template_duplicate_command},
      {"daw_template_from_open", daw_template_from_open_command},
      {"daw_template_import", daw_template_import_command},
      {"daw_template_rename", daw_template_rename_command},
      {"daw_template_set_default", daw_template_set_default_command},
      {"daw_template_update_reaper", daw_template_update_reaper_command},
      {"daw_templates_list", daw_templates_list_command},
      {"make_daw_template", make_daw_template_command},
      {"new_session", new_session_command},
      {"launch_daw", launch_daw_command},
      {"reaper_presets", reaper_presets_command},
      {"media_gather", media_gather_command},
      {"media_report", media_report_command},
      {"open_path", open_path_command},
      {"organize_apply", organize_apply_command},
      {"organize_candidates", organize_candidates_command},
      {"open_session", open_session_command},
      {"install_ableton_script", install_ableton_script_command},
      {"install_reaper_bridge", install_reaper_bridge_command},
      {"reaper_bridge_info", reaper_bridge_info_command},
      {"reaper_action", reaper_action_command},
      {"parse_session", parse_session_command},
      {"project_folders", project_folders_command},
      {"remove_root", remove_root_command},
      {"rescan", rescan_command},
      {"protools_info", protools_info_command},
      {"protools_mix_sources", protools_mix_sources_command},
      {"protools_session_info", protools_session_info_command},
      {"reveal_path", reveal_path_command},
      {"scan_locations", scan_locations_command},
      {"search_sessions", search_sessions_command},
      {"session_notes", session_notes_command},
      {"set_assistant_behaviour", set_assistant_behaviour_command},
      {"set_assistant_shortcut", set_assistant_shortcut_command},
      {"set_project_status", set_project_status_command},
      {"set_setting", set_setting_command},
      {"set_theme", set_theme_command},
      {"set_unit_stage", set_unit_stage_command},
      {"show_assistant", show_assistant_command},
      {"undo_batch", undo_batch_command},
      {"live_context", live_context_command},
      {"set_ui_focus", set_ui_focus_command},
      {"live_action", live_action_command},
      {"drop_on_assistant", drop_on_assistant_command},
      {"unignore", unignore_command},
  };
  return bodies;
}

}  // namespace vellora
