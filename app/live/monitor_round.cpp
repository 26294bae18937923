/*
 * Answers a monitor round's questions: whether a DAW was running when the round began, from the
 * copied list, and what the catalogue's settings say about connections, Ableton's library folder
 * and Ardour's port.
 */
#include "app/live/monitor_round.h"

#include <algorithm>

#include "core/catalog/settings.h"

namespace vellora {

namespace fs = std::filesystem;

bool MonitorRound::is_running(const std::string& daw) const {
  return std::find(running.begin(), running.end(), daw) != running.end();
}

bool MonitorRound::enabled(const std::string& daw) const {
  return connection_enabled(db, daw);
}

bool connection_enabled(Connection& db, const std::string& daw) {
  return read_connect_enabled(db, daw);
}

fs::path ableton_user_library(Connection& db, const fs::path& home) {
  return read_ableton_user_library(db).value_or(home / "Music" / "Ableton" / "User Library");
}

uint16_t ardour_osc_port(Connection& db) {
  return read_ardour_osc_port(db);
}

}  // namespace vellora
