#pragma once
// What every DAW's part of a connection-monitor round is given and what it adds to.

#include <cstdint>
#include <filesystem>
#include <map>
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

  bool is_running(const std::string& daw) const;
  // False only when the setting "connect.<daw>" holds exactly "false".
  bool enabled(const std::string& daw) const;
};

struct MonitorOutput {
  std::vector<LiveDaw> connected;
  std::map<std::string, std::string> errors;
};

}  // namespace vellora
