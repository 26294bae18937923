#include "app/live/resolve_live.h"

#include <stdexcept>

namespace vellora {

// Seam: the Resolve helper is started and asked here once it lands; until then Resolve is
// never seen and nothing is sent.
void probe_resolve(const MonitorRound&, ResolveMonitorState&, MonitorOutput&) {}

void stop_resolve_helper(ResolveMonitorState&) {}

LiveActionResult resolve_live_action(ResolveMonitorState&, const std::string&, const std::string&,
                                     const LiveActionArgs&) {
  throw std::runtime_error("resolve has no live connection");
}

void resolve_create_project(ResolveMonitorState&, const std::string&, const std::string&) {
  throw std::runtime_error("Resolve isn't connected (Resolve Studio, with external scripting set to Local)");
}

}  // namespace vellora
