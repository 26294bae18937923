#pragma once
// The DAWs' own lists of recent sessions, read to tell which session Ardour (or Mixbus) and
// Audacity have open: neither says so over its control channel. What both readers share; each
// DAW's reader lives in its own folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// A session file a DAW most likely has open, and whether its list was written since the DAW
// started (then the answer is sure).
struct OpenSessionGuess {
  std::optional<std::filesystem::path> path;
  bool confident = false;
};

// The path's modification time in whole seconds since the epoch; nullopt when it can't be
// read or lies before the epoch.
std::optional<int64_t> modified_unix_secs(const std::filesystem::path& path);

// A recent list's text; nullopt when it can't be read or is far larger than any such list.
std::optional<std::string> read_recent_list(const std::filesystem::path& path);

// The lines of `text`, carriage returns before the line feeds removed.
std::vector<std::string> recent_list_lines(const std::string& text);

// Whether `path` leads to a regular file.
bool is_regular_file_at(const std::filesystem::path& path);

// The last of the paths with the newest modification time (unreadable times count as 0).
std::optional<std::filesystem::path> newest_file(const std::vector<std::filesystem::path>& paths);

}  // namespace vellora
