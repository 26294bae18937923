#include "app/live/ableton_live.h"

#include <filesystem>

#include "app/app_state.h"
#include "core/base/error.h"
#include "core/catalog/settings.h"
#include "core/connect/ableton/ableton_script.h"
#include "core/connect/bridge.h"

namespace vellora {
namespace {

// Live's script answers within a quarter of a second while Live runs.
constexpr std::chrono::seconds kLiveWait{6};

}  // namespace

bool ableton_status_present(AppState& state) {
  return read_ableton_status(ableton_bridge_dir(state.data_dir)).has_value();
}

LiveDaw ableton_live_entry(const AbletonStatus& status, const LiveSetGuess& guess) {
  LiveDaw entry;
  entry.daw = "ableton";
  entry.path = guess.path.value_or("");
  entry.name = guess.path ? std::filesystem::path(*guess.path).stem().string() : "Live Set";
  entry.confident = guess.confident;
  entry.playing = status.playing;
  entry.recording = status.recording;
  entry.tempo = status.tempo;
  entry.tracks = static_cast<uint32_t>(status.tracks.size());
  if (!status.live.empty()) entry.detail = "Live " + status.live;
  entry.actions.push_back("add_marker");
  if (status.can_import) entry.actions.push_back("insert_media");
  return entry;
}

void probe_ableton(const MonitorRound& round, AbletonMonitorState& live, MonitorOutput& out) {
  bool enabled = round.enabled("ableton");
  if (!enabled) return;
  // The script may report before the process list shows Live, so a status alone is enough.
  if (auto status = read_ableton_status(ableton_bridge_dir(round.state.data_dir))) {
    LiveSetGuess guess = identify_live_set(*status, round.db, live.live_match, live.live_sets, live.reader);
    out.connected.push_back(ableton_live_entry(*status, guess));
    return;
  }
  if (!round.is_running("ableton")) return;
  auto library = read_ableton_user_library(round.db);
  bool installed = library && ableton_script_installed(*library);
  out.errors["ableton"] = installed ? kPickLiveSurface : kInstallLiveSurface;
}

LiveActionResult ableton_live_action(AppState& state, const std::string&, const std::string& action,
                                     const LiveActionArgs& args) {
  if (action != "ping" && action != "insert_media" && action != "add_marker") {
    throw Error("Live can't do that from Vellora; use Live's own menu.");
  }
  // Live makes the new track before it finds it can't read the file, and keeps it empty.
  if (action == "insert_media") {
    auto path = args.find("path");
    check_media_to_insert(path == args.end() ? std::string() : path->second);
  }
  BridgeArgs pairs(args.begin(), args.end());
  try {
    BridgeResult answer = bridge_send_command(ableton_bridge_dir(state.data_dir), action, pairs, kLiveWait);
    return {answer.ok, answer.message, std::nullopt};
  } catch (const BridgeTimeout& timeout) {
    // The bridge's own words name REAPER; Live's user is told about Live.
    if (timeout.taken())
      throw Error("Live took the request but didn't answer in time; it may still carry it out.");
    throw Error("Live did not answer. Is Live open with \u201cVellora\u201d picked as a Control Surface?");
  }
}

}  // namespace vellora
