#include "app/live/daw_actions.h"

#include <stdexcept>

namespace vellora {

Json live_action_result_json(const LiveActionResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["path"] = result.path ? Json(*result.path) : Json(nullptr);
  return out;
}

LiveActionResult live_action_blocking(App&, const std::string& daw, const std::string&, const std::string&,
                                      const LiveActionArgs&) {
  // Seam: the Ardour, Audacity, Live and Resolve channels are dispatched here as they land.
  throw std::runtime_error(daw + " has no live connection");
}

}  // namespace vellora
