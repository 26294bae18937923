#include "core/connect/audacity/audacity_recent.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/parse/numbers.h"

namespace vellora {
namespace fs = std::filesystem;

namespace {

// "file" + an unsigned 32-bit decimal ("+" allowed), as Audacity numbers its recent files.
std::optional<uint32_t> recent_file_number(std::string_view key) {
  if (key.size() < 4 || !ascii_equal_ignoring_case(key.substr(0, 4), "file")) return std::nullopt;
  return parse_u32(key.substr(4));
}

std::string undouble_backslashes(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

// Audacity rewrites its preferences in place: it renames audacity.cfg to audacity.cfg.bkp, writes
// a new file and removes the backup once the new one is on disk. While the backup is there, the
// file may be missing or half written and the backup holds the last whole list.
fs::path backup_of(const fs::path& config) {
  fs::path backup = config;
  backup += ".bkp";
  return backup;
}

std::optional<std::string> read_audacity_config(const fs::path& config) {
  const fs::path backup = backup_of(config);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (is_regular_file_at(backup)) {
      if (auto text = read_recent_list(backup)) return text;
    }
    auto text = read_recent_list(config);
    // A rewrite that began while the file was read: read the backup it left.
    if (!is_regular_file_at(backup)) return text;
  }
  return std::nullopt;
}

}  // namespace

OpenSessionGuess find_audacity_project(const fs::path& home, const std::optional<std::string>& window_title) {
  std::vector<fs::path> configs;
  for (const fs::path& candidate :
       {home / "Library" / "Application Support" / "audacity" / "audacity.cfg",
        home / ".config" / "audacity" / "audacity.cfg", home / ".audacity-data" / "audacity.cfg"}) {
    if (is_regular_file_at(candidate) || is_regular_file_at(backup_of(candidate)))
      configs.push_back(candidate);
  }
  const auto config = newest_file(configs);
  if (!config) return {};
  const auto text = read_audacity_config(*config);
  if (!text) return {};
  bool in_recent = false;
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (const auto& raw : recent_list_lines(*text)) {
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
