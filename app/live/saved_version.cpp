#include "app/live/saved_version.h"

#include <mutex>

#include "app/app.h"
#include "app/app_state.h"
#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/library/index_path.h"
#include "core/library/notes.h"

namespace vellora {

void record_saved_version(App& app, const LiveActionResult& result, const std::string& note) {
  if (!result.path) return;
  AppState& state = app.state();
  {
    std::lock_guard lock(state.db_mutex);
    std::string body = trim(note);
    try {
      if (!body.empty()) insert_note(state.db, *result.path, body, std::nullopt);
    } catch (const std::exception&) {
      // The version is saved; a note the catalogue refused does not undo it.
    }
    try {
      index_path(state.db, *result.path, unix_now());
    } catch (const std::exception&) {
      // The folder watcher catalogues the new file when it sees it.
    }
  }
  emit_index_changed(app);
}

}  // namespace vellora
