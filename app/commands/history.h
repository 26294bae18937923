#pragma once
// Session history (snapshots and DAW backups, restoring one as the next version) and
// project backups (targets, running one, the recorded outcomes).

#include <string>

#include "app/dispatch/command.h"

namespace vellora {

Json history_list_command(CommandContext& ctx);
Json history_restore_command(CommandContext& ctx);
Json backup_get_targets_command(CommandContext& ctx);
Json backup_set_targets_command(CommandContext& ctx);
Json backup_project_command(CommandContext& ctx);
Json backup_status_command(CommandContext& ctx);
Json last_backups_command(CommandContext& ctx);

// Starts a backup of the project to every target on a thread of its own, unless one is
// running already (then nothing happens). Throws "Project not found", "Add a backup drive
// or folder in Settings first." or the catalogue's error.
void spawn_backup_thread(App& app, const std::string& project_id);

}  // namespace vellora
