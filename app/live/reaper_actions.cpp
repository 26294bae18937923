#include "app/live/reaper_actions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/live_state.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/library/index_path.h"
#include "core/library/notes.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// "render" is not among them: renders reach the bridge only through delivery.
constexpr std::array<std::string_view, 6> kReaperActions = {"save_version", "insert_media", "add_marker",
                                                            "save",         "open_project", "ping"};

constexpr std::chrono::seconds kReaperActionWait{8};

}  // namespace

BridgeResult run_reaper_action(App& app, const std::string& action,
                               const std::map<std::string, std::string>& args) {
  if (std::find(kReaperActions.begin(), kReaperActions.end(), action) == kReaperActions.end()) {
    throw Error("Unknown REAPER action " + action);
  }
  AppState& state = app.state();
  {
    std::lock_guard lock(state.live_mutex);
    const auto& status = state.live->reaper;
    if (!status) throw Error(kReaperNotConnected);
    // REAPER answers a save of a project that has no file yet with its modal save dialog,
    // which holds the bridge until someone closes it.
    if (action == "save" && status->project && status->project->path.empty()) {
      BridgeResult refused;
      refused.message = kReaperSaveOnceFirst;
      return refused;
    }
  }
  std::string note;
  std::optional<std::string> tag;
  if (auto it = args.find("note"); it != args.end()) note = it->second;
  if (auto it = args.find("tag"); it != args.end()) tag = it->second;

  BridgeArgs pairs(args.begin(), args.end());
  BridgeResult answer = bridge_send_command(state.bridge_dir, action, pairs, kReaperActionWait);

  // A bridge script installed by an older Vellora answers a version that was never written.
  std::error_code ec;
  if (answer.ok && action == "save_version" && answer.path &&
      !fs::is_regular_file(fs::path(*answer.path), ec)) {
    answer.ok = false;
    answer.message = "REAPER didn't save " + *answer.path;
    answer.path.reset();
    return answer;
  }
  if (answer.ok && action == "save_version") {
    if (answer.path) {
      std::lock_guard lock(state.db_mutex);
      std::string body = trim(note);
      try {
        if (!body.empty() || tag) insert_note(state.db, *answer.path, body, tag);
      } catch (const std::exception&) {
        // The version is saved and REAPER keeps the note in the project; the answer stands.
      }
      try {
        index_path(state.db, *answer.path, unix_now());
      } catch (const std::exception&) {
        // The folder watcher catalogues the new file when it sees it.
      }
    }
    emit_index_changed(app);
  }
  return answer;
}

}  // namespace vellora
