#include "app/live/monitor_round.h"

#include <algorithm>

#include "core/catalog/settings.h"

namespace vellora {

bool MonitorRound::is_running(const std::string& daw) const {
  return std::find(running.begin(), running.end(), daw) != running.end();
}

bool MonitorRound::enabled(const std::string& daw) const {
  try {
    auto value = get_setting(db, "connect." + daw);
    return !(value && *value == "false");
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace vellora
