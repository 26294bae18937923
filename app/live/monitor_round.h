#pragma once
// What every DAW's part of a connection-monitor round is given and what it adds to.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/live/live_state.h"

namespace vellora {

class Connection;
struct AppState;

struct MonitorRound {
  AppState& state;
  // The monitor thread's own catalogue connection.
  Connection& db;
  std::filesystem::path home;
  // Copied from the live state at the start of the round.
  std::vector<std::string> running;
  std::map<std::string, int64_t> started;
  // Each DAW's window title as last read in front.
  std::map<std::string, std::string> titles;

  bool is_running(const std::string& daw) const;
  // False only when the setting "connect.<daw>" holds exactly "false".
  bool enabled(const std::string& daw) const;
};

struct MonitorOutput {
  std::vector<LiveDaw> connected;
  std::map<std::string, std::string> errors;
  // The DAWs that were reached but too busy to answer in time this round.
  std::set<std::string> busy;
};

// False only when the setting "connect.<daw>" holds exactly "false"; a setting that can't be
// read leaves the connection on.
bool connection_enabled(Connection& db, const std::string& daw);

// Live's User Library: the setting "ableton.userLibrary" as stored when it holds more than
// white space; else "Music/Ableton/User Library" in the home folder when it exists; else
// "Documents/Ableton/User Library" there when that exists; else the first of the two. `home`
// is the home folder the caller read (the environment's, as the settings reader reads it).
std::filesystem::path ableton_user_library(Connection& db, const std::filesystem::path& home);

// The port of Ardour's OSC surface: the setting "ardour.oscPort" as an optional "+" and
// decimal digits up to 65535; anything else, or no setting, gives 3819.
uint16_t ardour_osc_port(Connection& db);

}  // namespace vellora
