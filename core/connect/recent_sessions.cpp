#include "core/connect/recent_sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/base/text.h"

namespace vellora {
namespace fs = std::filesystem;

namespace {

// Recent lists are a few kilobytes; anything past this is not one.
constexpr std::streamsize kMaxListBytes = 4 << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(kMaxListBytes) + 1, '\0');
  in.read(bytes.data(), kMaxListBytes + 1);
  if (in.bad() || in.gcount() > kMaxListBytes) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The last of the paths with the newest modification time (unreadable times count as 0).
std::optional<fs::path> newest(const std::vector<fs::path>& paths) {
  std::optional<fs::path> best;
  int64_t best_time = 0;
  for (const auto& path : paths) {
    const int64_t time = modified_unix_secs(path).value_or(0);
    if (!best || time >= best_time) {
      best = path;
      best_time = time;
    }
  }
  return best;
}

bool confident_since(const fs::path& list, std::optional<int64_t> started) {
  return started && modified_unix_secs(list).value_or(0) >= *started - 5;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "file" + an unsigned 32-bit decimal ("+" allowed), as Audacity numbers its recent files.
std::optional<uint32_t> recent_file_number(std::string_view key) {
  const std::string lower = ascii_lower(key);
  if (lower.rfind("file", 0) != 0) return std::nullopt;
  std::string_view digits = std::string_view(lower).substr(4);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string undouble_backslashes(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace

ArdourConfigDirs::ArdourConfigDirs(std::vector<fs::path> bases, std::vector<std::string> prefixes)
    : bases_(std::move(bases)), prefixes_(std::move(prefixes)) {}

std::optional<fs::path> ArdourConfigDirs::next() {
  for (;;) {
    if (next_pending_ < pending_.size()) return pending_[next_pending_++];
    if (next_base_ >= bases_.size()) return std::nullopt;
    pending_.clear();
    next_pending_ = 0;
    std::error_code ec;
    fs::directory_iterator it(bases_[next_base_++], ec);
    if (ec) continue;  // a base that can't be listed gives nothing
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      if (!it->is_directory(entry_ec)) continue;
      const std::string name = to_lower(path_text(it->path().filename()));
      bool matches = false;
      for (const auto& prefix : prefixes_) matches = matches || name.rfind(prefix, 0) == 0;
      if (matches && is_regular(it->path() / "recent")) pending_.push_back(it->path());
    }
  }
}

ArdourConfigDirs ardour_config_dirs(const fs::path& home) {
  return ArdourConfigDirs({home / "Library" / "Preferences", home / ".config"}, {"ardour", "mixbus"});
}

std::vector<std::pair<std::string, std::string>> recent_session_pairs(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) pairs.emplace_back(lines[i], lines[i + 1]);
  return pairs;
}

std::optional<int64_t> modified_unix_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

OpenSessionGuess find_ardour_session(const fs::path& home, std::optional<int64_t> started) {
  std::vector<fs::path> lists;
  auto dirs = ardour_config_dirs(home);
  while (auto dir = dirs.next()) lists.push_back(*dir / "recent");
  const auto list = newest(lists);
  if (!list) return {};
  const auto text = read_small_file(*list);
  if (!text) return {};
  std::vector<std::string> lines;
  for (auto& line : split_lines(*text)) {
    if (!trim(line).empty()) lines.push_back(std::move(line));
  }
  const auto pairs = recent_session_pairs(lines);
  if (pairs.empty()) return {};
  const auto& [name, folder_text] = pairs.front();
  const fs::path folder(folder_text);
  OpenSessionGuess guess;
  if (is_regular(folder / (name + ".ardour"))) {
    guess.path = folder / (name + ".ardour");
  } else {
    std::vector<fs::path> sessions;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".ardour") sessions.push_back(it->path());
    }
    guess.path = newest(sessions);
  }
  guess.confident = guess.path && confident_since(*list, started);
  return guess;
}

OpenSessionGuess find_audacity_project(const fs::path& home, const std::optional<std::string>& window_title) {
  std::vector<fs::path> configs;
  for (const fs::path& candidate :
       {home / "Library" / "Application Support" / "audacity" / "audacity.cfg",
        home / ".config" / "audacity" / "audacity.cfg", home / ".audacity-data" / "audacity.cfg"}) {
    if (is_regular(candidate)) configs.push_back(candidate);
  }
  const auto config = newest(configs);
  if (!config) return {};
  const auto text = read_small_file(*config);
  if (!text) return {};
  bool in_recent = false;
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (const auto& raw : split_lines(*text)) {
    const std::string line = trim(raw);
    if (!line.empty() && line[0] == '[') {
      in_recent = ascii_equal_ignoring_case(line, "[RecentFiles]");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_recent || eq == std::string::npos) continue;
    const auto number = recent_file_number(trim(std::string_view(line).substr(0, eq)));
    if (!number) continue;
    std::string value = undouble_backslashes(trim(std::string_view(line).substr(eq + 1)));
    if (!value.empty()) entries.emplace_back(*number, std::move(value));
  }
  // Newest first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::optional<fs::path> found;
  bool another_of_that_name = false;
  for (const auto& [number, value] : entries) {
    const fs::path path(value);
    if (window_title && path_text(path.stem()) != *window_title) continue;
    if (found) {
      another_of_that_name = another_of_that_name || path != *found;
      continue;
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};  // any kind of entry counts
    found = path;
  }
  if (!found) return {};
  return {found, window_title.has_value() && !another_of_that_name};
}

}  // namespace vellora
