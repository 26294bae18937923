#include "app/live/ableton_live.h"

#include <stdexcept>

namespace vellora {

// Seam: Live's bridge folder is read here once its script lands; until then Live is never seen.
bool ableton_status_present(AppState&) { return false; }

void probe_ableton(const MonitorRound&, AbletonMonitorState&, MonitorOutput&) {}

LiveActionResult ableton_live_action(AppState&, const std::string&, const std::string&, const LiveActionArgs&) {
  throw std::runtime_error("ableton has no live connection");
}

}  // namespace vellora
