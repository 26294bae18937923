#pragma once
// The DAWs' own lists of recent sessions, read to tell which session Ardour (or Mixbus) and
// Audacity have open: neither says so over its control channel.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The path's modification time in whole seconds since the epoch; nullopt when it can't be
// read or lies before the epoch.
std::optional<int64_t> modified_unix_secs(const std::filesystem::path& path);

// A session file a DAW most likely has open, and whether its list was written since the DAW
// started (then the answer is sure).
struct OpenSessionGuess {
  std::optional<std::filesystem::path> path;
  bool confident = false;
};

// Ardour's (or Mixbus's) most recent session, from the "recent" file written last.
// `started` is when Ardour started, in Unix seconds, if known.
OpenSessionGuess find_ardour_session(const std::filesystem::path& home, std::optional<int64_t> started);

// The project Audacity has open, from the [RecentFiles] section of its audacity.cfg (stored
// oldest first: the highest number is the newest) and the title of its front window, which is
// the project's name, or "Audacity" for a project never saved. With a title, the newest entry
// of that name, sure when no other entry has the name; a title no entry has (an untitled
// project among them) gives none. Without a title, the newest entry, never sure: Audacity
// rewrites the file soon after it starts, whatever it has open.
OpenSessionGuess find_audacity_project(const std::filesystem::path& home,
                                       const std::optional<std::string>& window_title);

}  // namespace vellora
