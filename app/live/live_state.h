#pragma once
// The live state: what the system knows right now about the running DAWs and their open
// sessions. The DAW-connections subsystem keeps it current; these are the fields its
// readers use so far.

#include <optional>
#include <string>
#include <vector>

#include "core/connect/protools_state.h"

namespace vellora {

// The project REAPER has open, as its bridge reports it.
struct ReaperProject {
  std::string path;    // as REAPER reports it
  bool dirty = false;  // unsaved changes
};

// The REAPER bridge's status file.
struct BridgeStatus {
  std::optional<ReaperProject> project;
};

// What is running and open now; read and written under AppState's live lock.
struct LiveState {
  // Keys of the DAWs running now; Pro Tools is "pro-tools".
  std::vector<std::string> running_daws;
  // The session Pro Tools has open, as last asked.
  std::optional<ProToolsState> protools;
  // Why the last question to Pro Tools failed, with its causes.
  std::optional<std::string> protools_error;
  // The REAPER bridge's status; none while no bridge reports.
  std::optional<BridgeStatus> reaper;
};

}  // namespace vellora
