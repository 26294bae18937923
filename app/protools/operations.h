#pragma once
// What the system asks of Pro Tools through the scripting client. Each takes the client with
// its lock held by the caller, so its commands go out back to back.

#include <optional>
#include <string>
#include <vector>

#include "app/protools/client.h"
#include "core/connect/protools/protools_session_info.h"
#include "core/connect/protools/protools_state.h"

namespace vellora {

// One source a mix can be exported from.
struct MixSource {
  // "output" or "bus".
  std::string kind;
  // As Pro Tools names it.
  std::string name;
};

// `ptsl_session_state`: the open session and its transport, or none when no session is
// open. Fails only when asking for the session's path fails for another reason.
std::optional<ProToolsState> ptsl_session_state(PtslClient& client);

// The session file Pro Tools has open right now (asked for its path and name); none when no
// session is open. Fails as `ptsl_session_state` does.
std::optional<std::string> ptsl_open_session_path(PtslClient& client);

// The names of the open session's memory locations, in Pro Tools' order.
std::vector<std::string> ptsl_memory_location_names(PtslClient& client);

// How many tracks the open session has.
size_t ptsl_track_count(PtslClient& client);

// `ptsl_import_audio`: imports `paths`, in this order, into the open session.
void ptsl_import_audio(PtslClient& client, const std::vector<std::string>& paths);

// `ptsl_mix_sources`: outputs, then busses, each in Pro Tools' order. Never fails: a kind
// Pro Tools cannot list contributes nothing.
std::vector<MixSource> ptsl_mix_sources(PtslClient& client);

// The tracks, media, plug-ins and markers of the open session. Fails when the track list
// cannot be had; missing media or session text leave their lists empty.
ProToolsSessionInfo ptsl_session_info(PtslClient& client);

}  // namespace vellora
