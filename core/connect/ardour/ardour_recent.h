#pragma once
// Which session Ardour (or Mixbus) has open, from the "recent" file it writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/connect/recent_sessions.h"

namespace vellora {

// Configuration folders holding a "recent" file, found lazily: each base folder is listed
// only when the folders of the one before it are used up.
class ArdourConfigDirs {
 public:
  // `prefixes` are compared with each entry's lower-cased name ("ardour", "mixbus").
  ArdourConfigDirs(std::vector<std::filesystem::path> bases, std::vector<std::string> prefixes);
  // The next folder, in base order and listing order; nullopt when none is left.
  std::optional<std::filesystem::path> next();

 private:
  std::vector<std::filesystem::path> bases_;
  std::vector<std::string> prefixes_;
  size_t next_base_ = 0;
  std::vector<std::filesystem::path> pending_;
  size_t next_pending_ = 0;
};

// The configuration folders of Ardour and Mixbus under `home` (".config/ardour8" and so on).
ArdourConfigDirs ardour_config_dirs(const std::filesystem::path& home);

// The (name, folder) pairs of a recent-sessions file's lines, two lines each; a last line
// without its partner is left out.
std::vector<std::pair<std::string, std::string>> recent_session_pairs(const std::vector<std::string>& lines);

// Ardour's (or Mixbus's) most recent session, from the "recent" file written last.
// `started` is when Ardour started, in Unix seconds, if known.
OpenSessionGuess find_ardour_session(const std::filesystem::path& home, std::optional<int64_t> started);

}  // namespace vellora
