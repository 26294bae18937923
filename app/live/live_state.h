#pragma once
// The live state: what the system knows right now about the running DAWs and their open
// sessions, which DAW was last in front and what the main window shows. One record behind
// AppState's live lock; every writer updates it through `update_live_state`, which sends
// "live-changed" when something that counts changed.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command.h"
#include "core/connect/bridge.h"
#include "core/connect/protools/protools_state.h"

namespace vellora {

class App;
struct AppState;

// One DAW the connection monitor served in its last pass.
struct LiveDaw {
  std::string daw;
  std::string name;
  std::string path;
  bool confident = false;
  bool playing = false;
  bool recording = false;
  std::optional<double> tempo;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> tracks;
  std::string detail;
  std::vector<std::string> actions;

  bool operator==(const LiveDaw&) const = default;
};

// The project and session the main window shows.
struct UiFocus {
  std::optional<std::string> project_id;
  std::optional<std::string> session_path;

  bool operator==(const UiFocus&) const = default;
};

// A DAW window's title as read while it was in front, and the process that owns the window.
struct DawWindowTitle {
  std::string title;
  int pid = 0;

  bool operator==(const DawWindowTitle&) const = default;
};

// What is running and open now; read and written under AppState's live lock.
struct LiveState {
  // The REAPER bridge's status while its file is fresh.
  std::optional<BridgeStatus> reaper;
  // The session Pro Tools has open, as last asked.
  std::optional<ProToolsState> protools;
  // Why the last question to Pro Tools failed, with its causes.
  std::optional<std::string> protools_error;
  // Keys of the DAWs running now, sorted by bytes, no duplicates; Pro Tools is "pro-tools".
  std::vector<std::string> running;
  // Earliest start of each running DAW's processes, Unix seconds.
  std::map<std::string, int64_t> started;
  std::vector<LiveDaw> connected;
  std::map<std::string, std::string> connect_errors;
  // The last DAW that came to the front, and when (Unix milliseconds; 0 until then).
  std::optional<std::string> front_daw;
  int64_t front_daw_at = 0;
  // Each DAW's window title as last read in front, until its process is gone. Audacity names
  // the project it acts on there and nowhere else while it runs.
  std::map<std::string, DawWindowTitle> window_titles;
  // When Vellora itself last came to the front (Unix milliseconds; 0 until then).
  int64_t vellora_front_at = 0;
  std::optional<UiFocus> ui_focus;
};

// True when `before` and `after` differ in anything that counts: the REAPER status's own
// version, time and stopped flag never do, and floating-point values compare exactly.
bool live_state_changed(const LiveState& before, const LiveState& after);

// The "live-changed" payload: all eleven keys in their order, absent values as null.
Json live_state_json(const LiveState& state);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
int64_t now_millis();

// Runs `write` on the live state under its lock, then sends "live-changed" with the state as
// it was at the end of the write when it changed. `write` must only set fields: no file,
// process or catalogue access under the lock.
void update_live_state(App& app, const std::function<void(LiveState&)>& write);

// A copy of the live state taken under its lock.
LiveState copy_live_state(AppState& state);

}  // namespace vellora
