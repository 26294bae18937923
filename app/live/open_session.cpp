/*
 * Opens a session by the most direct way available. open_session checks that the path exists and
 * is a known DAW's session, offers it to a running Pro Tools or a connected REAPER, and turns to
 * the desktop's default application only when that DAW didn't take it. The rule behind the
 * outcomes is that a request the DAW may still carry out is never followed by a second opening.
 */
#include "app/live/open_session.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/app_state.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/live/protools_actions.h"
#include "app/live/reaper_actions.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "platform/open_path.h"

namespace vellora {
namespace {

constexpr std::chrono::seconds kReaperOpenWait{4};

std::vector<std::string> running_daws(AppState& state) {
  std::lock_guard lock(state.live_mutex);
  return state.live->running;
}

// Connected means that the live state holds a bridge status; a REAPER that is merely among the
// running DAWs isn't enough.
bool reaper_connected(AppState& state) {
  std::lock_guard lock(state.live_mutex);
  return state.live->reaper.has_value();
}

}  // namespace

BridgeResult reaper_open_project(const std::filesystem::path& bridge_dir, const std::string& path,
                                 std::chrono::seconds wait) {
  return bridge_send_command(bridge_dir, "open_project", {{"path", path}}, wait);
}

ReaperOpenOutcome open_in_running_reaper(AppState& state, const std::string& path,
                                         std::chrono::milliseconds wait) {
  if (!reaper_connected(state)) return {};
  BridgeResult answer;
  try {
    answer =
        bridge_send_command(state.bridge_dir, "open_project", {{"path", path}}, reaper_wait(state, wait));
  } catch (const BridgeTimeout& timeout) {
    // A request REAPER has taken may still be carried out, so it is reported as such. One it never
    // took gives the default outcome, unavailable, and the desktop may open the file.
    if (timeout.taken()) return {ReaperOpen::taken, kOpeningInReaper};
    return {};
  } catch (const std::exception& e) {
    // REAPER closed, or answered something unreadable, after it may have taken the request.
    return {ReaperOpen::refused, error_text(e)};
  }
  // Tested before `ok` so that the user hears which project REAPER has instead. An empty string
  // here means that no project is open.
  if (answer.open) {
    return {ReaperOpen::refused,
            "REAPER didn't open " + session_display_name(path) + "; it has " +
                (answer.open->empty() ? std::string("no project") : session_display_name(*answer.open)) +
                " open."};
  }
  if (!answer.ok) return {ReaperOpen::refused, answer.message};
  if (!answer.checked) return {ReaperOpen::refused, kReaperOldBridge};
  // An `ok` alone isn't taken as proof: the file the bridge says it checked must be the one asked
  // for.
  if (!same_session_file(*answer.checked, path)) {
    return {ReaperOpen::refused, "REAPER didn't open " + session_display_name(path) + "; it has " +
                                     session_display_name(*answer.checked) + " open."};
  }
  return {ReaperOpen::opened, kOpenedInReaper};
}

void open_in_default_app(const std::string& path) {
  try {
    open_with_default_app(path);
  } catch (const OpenFailed& e) {
    log_line("opening " + path + ": " + e.reason());
    throw Error(e.what());
  }
}

std::string open_session(AppState& state, const std::string& path) {
  // The overload with an error code doesn't throw, so a path that can't be examined gets the same
  // message as a missing one.
  std::error_code ec;
  auto found = std::filesystem::status(path, ec);
  if (ec || path.empty() || !std::filesystem::exists(found)) throw Error(kSessionGone);
  // Only sessions: the default opener would run or show anything else it is handed.
  auto daw = std::filesystem::is_directory(found) ? daw_for_bundle(path) : daw_for_file(path);
  // Bundles are matched as folders and other sessions as files. A device or socket with a
  // session's name is refused; a link is judged by its target, since status follows links.
  if (!daw || (!std::filesystem::is_directory(found) && !std::filesystem::is_regular_file(found))) {
    throw Error(path_text(std::filesystem::path(path).filename()) + " " + kNotASession);
  }

  if (daw == Daw::pro_tools) {
    auto running = running_daws(state);
    if (std::find(running.begin(), running.end(), "pro-tools") != running.end()) {
      // open_in_protools throws when another session turns out to be open, which also leaves this
      // function without trying the desktop. Only not_taken goes on to the default application.
      switch (open_in_protools(state, path)) {
        case ProToolsOpen::opened:
          return kOpenedInProTools;
        case ProToolsOpen::taken:
          return kOpeningInProTools;
        case ProToolsOpen::not_taken:
          break;
      }
    }
  }
  if (daw == Daw::reaper) {
    ReaperOpenOutcome outcome = open_in_running_reaper(state, path, kReaperOpenWait);
    // A running REAPER that refused keeps the file from the desktop's opener, which would
    // start a second REAPER.
    if (outcome.how == ReaperOpen::refused) throw Error(outcome.message);
    // Both opened and taken end here with their sentence; only unavailable reaches the desktop's
    // opener.
    if (outcome.how != ReaperOpen::unavailable) return outcome.message;
  }

  open_in_default_app(path);
  return kOpening;
}

}  // namespace vellora
