#pragma once
// DaVinci Resolve through the Resolve helper process: what one connection-monitor round
// learns of Resolve, the live actions sent to it, and the projects it is asked to create.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/live/daw_actions.h"
#include "app/live/monitor_round.h"
#include "core/connect/resolve/resolve_helper.h"

namespace vellora {

struct AppState;

// How far apart the monitor starts helpers that keep ending (a scripting module that ends
// Python as it loads would otherwise cost a new Python every round): the wait doubles from
// `first` after each helper in a row that ended, up to `longest`.
struct ResolveRestartPacing {
  std::chrono::milliseconds first{2000};
  std::chrono::milliseconds longest{60000};
};

// What the monitor keeps of Resolve between rounds (the running helper and the pace of its
// restarts). Kept under AppState's connections lock.
struct ResolveMonitorState {
  std::optional<resolve::ResolveHelper> resolve_helper;
  // Where the helper finds Resolve's scripting module; tests point it at a stand-in.
  resolve::ResolveScripting scripting = resolve::default_resolve_scripting();
  ResolveRestartPacing pacing;
  // The application-data folder the helper runs from, where the folders recorded for Resolve's
  // projects are kept; set when the monitor starts a helper.
  std::filesystem::path data_dir;
  // How long a live action waits for Resolve's answer; tests shorten it.
  std::chrono::milliseconds action_wait = resolve::kResolveActionWait;
  // The clock the pacing is measured on; tests set their own.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Helpers in a row that ended or couldn't start since one last answered, why the last one
  // failed, and when the next may start.
  uint32_t ended_in_a_row = 0;
  std::string last_failure;
  std::optional<std::chrono::steady_clock::time_point> next_start;
};

// Resolve's part of one monitor round: may start the helper, append Resolve's entry and set
// its hint.
void probe_resolve(const MonitorRound& round, ResolveMonitorState& resolve, MonitorOutput& out);

// Stops the helper when one runs (Resolve is gone or its connection was turned off); the next
// helper starts without waiting.
void stop_resolve_helper(ResolveMonitorState& resolve);

// What an action that ran out of time after the helper took it says.
inline constexpr const char* kResolveMayStillDoIt =
    "Resolve took the request but didn't answer in time; it may still carry it out.";

// A live action sent to Resolve through the helper, about the session file `session_path`. A
// version is exported only when Resolve has that session's project open, checked in the same
// hold of the helper and again by the helper next to Resolve.
LiveActionResult resolve_live_action(AppState& state, ResolveMonitorState& resolve,
                                     const std::string& session_path, const std::string& action,
                                     const LiveActionArgs& args);

// Asks Resolve to create a project named `name` and export it to `drp_path`, and records that
// folder for the new project. Throws with the message for the user when no helper runs or
// Resolve refuses.
void resolve_create_project(ResolveMonitorState& resolve, const std::string& name,
                            const std::string& drp_path);

// Resolve's status answer as the monitor reads it.
struct ResolveStatus {
  std::string product;
  std::string version;
  std::string project;
  std::string page;
  std::string timeline;
  // Resolve's id for the project; empty from a Resolve that gives none.
  std::string project_id;
  std::optional<uint32_t> audio_tracks;
  std::optional<double> fps;
};

// Reads the status fields of `reply`; throws Error naming the field that has a wrong type or
// comes twice.
ResolveStatus read_resolve_status(const resolve::Reply& reply);

// "Timeline 1 · Fairlight page": the timeline and the page, each when there is one.
std::string resolve_detail(const std::string& timeline, const std::string& page);

}  // namespace vellora
