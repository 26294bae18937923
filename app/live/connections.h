#pragma once
// The long-lived channels to the DAWs the connection monitor follows, kept between rounds and
// used by the live actions and by new sessions, all under AppState's connections lock.

#include "app/live/ableton_live.h"
#include "app/live/resolve_live.h"

namespace vellora {

struct ConnectionState {
  AbletonMonitorState ableton;
  ResolveMonitorState resolve;
  // Ardour's OSC socket and probe, and Audacity's pipe, join here with the monitor.
};

}  // namespace vellora
