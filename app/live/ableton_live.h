#pragma once
// Ableton Live through the Vellora control-surface script and the bridge folder it shares
// with us: what one connection-monitor round learns of Live, and the live actions sent to it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/live/daw_actions.h"
#include "app/live/monitor_round.h"
#include "core/connect/ableton/ableton_match.h"

namespace vellora {

struct AppState;

// What the monitor keeps of Live between rounds (the open-set match and the catalogued
// sets' summaries). Kept under AppState's connections lock.
struct AbletonMonitorState {
  // The last answer to which set is open.
  LiveMatchCache live_match;
  // Summaries of catalogued Live sets, each made from the catalogue time it carries.
  LiveSetSummaries live_sets;
  // Makes the missing summaries on its own thread, outside the connections lock.
  LiveSetReader reader;
};

// The messages shown when Live runs but its script doesn't report.
inline constexpr const char* kPickLiveSurface =
    "Pick \u201cVellora\u201d as a Control Surface in Live \u203a Settings \u203a Link, Tempo & MIDI.";
inline constexpr const char* kInstallLiveSurface = "Install the Vellora control surface below to connect.";

// True when the Live script has written its status within the last few seconds.
bool ableton_status_present(AppState& state);

// Live's part of one monitor round: may append Live's entry and set its hint.
void probe_ableton(const MonitorRound& round, AbletonMonitorState& live, MonitorOutput& out);

// Live's entry for the panel from its status and the set found for it.
LiveDaw ableton_live_entry(const AbletonStatus& status, const LiveSetGuess& guess);

// A live action sent to Live's script through the bridge folder.
LiveActionResult ableton_live_action(AppState& state, const std::string& session_path,
                                     const std::string& action, const LiveActionArgs& args);

}  // namespace vellora
