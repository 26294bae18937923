#include "app/commands/ableton.h"

#include <mutex>

#include "app/app_state.h"
#include "app/dispatch/args.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/catalog/settings.h"
#include "core/connect/ableton/ableton_script.h"
#include "core/connect/ableton/ableton_status.h"
#include "core/history/project_backup.h"
#include "core/library/roots.h"

namespace vellora {

namespace fs = std::filesystem;

Json install_ableton_script_command(CommandContext& ctx) {
  std::optional<fs::path> library;
  std::optional<std::string> given = ctx.args.optional_text("userLibrary");
  std::string trimmed = given ? trim(*given) : std::string();
  // A relative folder would be taken from whatever folder the program was started in.
  if (!trimmed.empty() && !fs::path(trimmed).is_absolute()) throw Error(relative_target_message(trimmed));
  // A folder the install would refuse isn't kept either.
  if (!trimmed.empty()) check_folder_place(trimmed, default_location_places(), FolderUse::ableton_script);
  {
    std::lock_guard lock(ctx.state.db_mutex);
    if (!trimmed.empty()) {
      try {
        store_setting(ctx.state.db, setting_key::ableton_user_library, trimmed);
      } catch (const std::exception&) {
        // The install goes on with the folder given; only the next install asks for it again.
      }
      library = fs::path(trimmed);
    } else {
      library = read_ableton_user_library(ctx.state.db);
    }
  }
  if (!library) {
    throw Error(
        "Vellora can't tell where your User Library is without a home folder. In Live: Settings \u203a "
        "Library shows where it is; choose that folder here.");
  }
  return path_text(install_ableton_script_files(*library, ableton_bridge_dir(ctx.state.data_dir)));
}

}  // namespace vellora
