#include "app/dispatch/command_bodies.h"

#include "app/commands/connect.h"
#include "app/commands/convert.h"
#include "app/commands/deliver.h"
#include "app/commands/edits.h"
#include "app/commands/history.h"
#include "app/commands/journal.h"
#include "app/commands/notes.h"
#include "app/commands/parse.h"
#include "app/commands/projects.h"
#include "app/commands/protools.h"
#include "app/commands/roots.h"
#include "app/commands/shell_commands.h"
#include "app/commands/templates.h"

// A command's body is added by defining it in its adapter under app/commands/, declaring it
// in that adapter's header, and naming it here. A command not listed answers that it isn't
// available in this build yet.

namespace vellora {

std::span<const CommandBodyEntry> command_bodies() {
  static const CommandBodyEntry bodies[] = {
      {"add_note", add_note_command},
      {"add_root", add_root_command},
      {"add_unit", add_unit_command},
      {"app_info", app_info_command},
      {"backup_get_targets", backup_get_targets_command},
      {"backup_project", backup_project_command},
      {"backup_set_targets", backup_set_targets_command},
      {"backup_status", backup_status_command},
      {"cancel_scan", cancel_scan_command},
      {"convert_project", convert_project_command},
      {"convert_targets", convert_targets_command},
      {"daw_catalog", daw_catalog_command},
      {"deliver_info", deliver_info_command},
      {"discover", discover_command},
      {"get_project", get_project_command},
      {"get_settings", get_settings_command},
      {"history_list", history_list_command},
      {"history_restore", history_restore_command},
      {"import_to_project", import_to_project_command},
      {"last_backups", last_backups_command},
      {"journal_list", journal_list_command},
      {"list_projects", list_projects_command},
      {"list_roots", list_roots_command},
      {"list_templates", list_templates_command},
      {"open_path", open_path_command},
      {"open_session", open_session_command},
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
      {"set_project_status", set_project_status_command},
      {"set_setting", set_setting_command},
      {"set_theme", set_theme_command},
      {"set_unit_stage", set_unit_stage_command},
      {"undo_batch", undo_batch_command},
      {"unignore", unignore_command},
  };
  return bodies;
}

}  // namespace vellora
