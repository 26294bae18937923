#pragma once
// The connection monitor: one thread that, every 1.5 s, looks at whichever of Ableton Live,
// Ardour, Audacity and Resolve runs, reaches it through its channel, works out which session
// it has open, and publishes what it found in the live state ("connected", "connectErrors").

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/live/connections.h"
#include "app/live/monitor_round.h"
#include "core/connect/ardour/ardour_recent.h"
#include "core/connect/audacity/audacity_recent.h"
#include "core/connect/recent_sessions.h"

namespace vellora {

class App;
class Connection;
struct AppState;
struct ConnectionState;

// The pause between the end of one round and the start of the next.
inline constexpr std::chrono::milliseconds kMonitorInterval{1500};
// How long an answer from Ardour's route list and Audacity's track count is reused.
inline constexpr std::chrono::seconds kArdourProbeInterval{4};
inline constexpr std::chrono::seconds kAudacityTracksInterval{3};

// The hint shown while Ardour runs but doesn't answer over OSC. Ardour sends its replies to a
// fixed port (8000) unless told to answer the port a question came from.
inline constexpr const char* kArdourOscHint =
    "Turn on Open Sound Control in Ardour › Preferences › Control Surfaces, and in its protocol settings set "
    "Port Mode to “Auto - Reply to Originating Port”, to save and add markers from Vellora.";

// One round over the four DAWs, given the monitor's own catalogue connection and the running
// DAWs, their start times and their window titles as copied from the live state. Holds the
// connections lock for the whole round.
MonitorOutput poll_daw_connections(AppState& state, Connection& db, const std::vector<std::string>& running,
                                   const std::map<std::string, int64_t>& started,
                                   const std::map<std::string, std::string>& titles = {});

// Keeps, for one round, the entry a DAW had in the round before when this round found it too busy
// to answer (right after a save, say), instead of its entry dropping out or losing its actions;
// a second such round in a row shows the failure. Remembers this round's entries in `memory`.
void keep_busy_entries(MonitorMemory& memory, MonitorOutput& out);

// The project open in Audacity: the version Vellora had it save, for sure, while Audacity's
// recent list (`guess`) names that version, the file it replaced or nothing, and Audacity's window title
// (when known) still names the version; otherwise the list's, and the saved version is forgotten.
OpenSessionGuess audacity_open_project(std::optional<AudacitySavedVersion>& saved, OpenSessionGuess guess,
                                       const std::optional<std::string>& title);

// Closes every channel the monitor keeps open (Ardour's socket, Audacity's pipe, the Resolve
// helper) and forgets the cached answers. The caller holds the connections lock.
void release_daw_connections(ConnectionState& connections);

// One pass of the thread: a round when one of the four DAWs runs (or Live's script reports),
// else the channels are released; then the live state is updated.
void run_connection_monitor_pass(App& app, Connection& db);

// Runs passes forever, 1.5 s apart; never returns.
[[noreturn]] void connection_monitor_thread(App& app);

}  // namespace vellora
