/*
 * Guesses which session Ardour or Mixbus has open from the newest "recent" file in their
 * configuration folders. The folders are produced one at a time, the chosen file's lines are
 * paired as name and folder, and the first pair is resolved to a session file on disk. The guess
 * is confident only if such a file was found and the list was written no earlier than shortly
 * before the program started.
 */
#include "core/connect/ardour/ardour_recent.h"

#include <system_error>

#include "core/base/text.h"

namespace vellora {
namespace fs = std::filesystem;

namespace {

bool confident_since(const fs::path& list, std::optional<int64_t> started) {
  // With a start at 1000, a list modified at 995 still counts and one at 994 doesn't. An unknown
  // start gives no confidence, and an unknown modification time counts as 0.
  return started && modified_unix_secs(list).value_or(0) >= *started - 5;
}

}  // namespace

ArdourConfigDirs::ArdourConfigDirs(std::vector<fs::path> bases, std::vector<std::string> prefixes)
    : bases_(std::move(bases)), prefixes_(std::move(prefixes)) {}

std::optional<fs::path> ArdourConfigDirs::next() {
  for (;;) {
    // Folders already found are handed out before another base is listed. A base that yields none
    // sends the loop on to the next one instead of ending the search.
    if (next_pending_ < pending_.size()) return pending_[next_pending_++];
    if (next_base_ >= bases_.size()) return std::nullopt;
    pending_.clear();
    next_pending_ = 0;
    std::error_code ec;
    fs::directory_iterator it(bases_[next_base_++], ec);
    if (ec) continue;  // a base that can't be listed gives nothing
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // A separate error code, so an entry that can't be examined is skipped without ending the
      // listing.
      std::error_code entry_ec;
      if (!it->is_directory(entry_ec)) continue;
      const std::string name = to_lower(path_text(it->path().filename()));
      bool matches = false;
      for (const auto& prefix : prefixes_) matches = matches || name.rfind(prefix, 0) == 0;
      if (matches && is_regular_file_at(it->path() / "recent")) pending_.push_back(it->path());
    }
  }
}

ArdourConfigDirs ardour_config_dirs(const fs::path& home) {
  return ArdourConfigDirs({home / "Library" / "Preferences", home / ".config"}, {"ardour", "mixbus"});
}

std::vector<std::pair<std::string, std::string>> recent_session_pairs(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Five lines give two pairs; the fifth has no partner and is dropped.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) pairs.emplace_back(lines[i], lines[i + 1]);
  return pairs;
}

OpenSessionGuess find_ardour_session(const fs::path& home, std::optional<int64_t> started) {
  std::vector<fs::path> lists;
  auto dirs = ardour_config_dirs(home);
  while (auto dir = dirs.next()) lists.push_back(*dir / "recent");
  const auto list = newest_file(lists);
  if (!list) return {};
  const auto text = read_recent_list(*list);
  if (!text) return {};
  std::vector<std::string> lines;
  for (auto& line : recent_list_lines(*text)) {
    // Blank lines go before pairing, since a single one would shift every later name onto a
    // folder. Lines that stay keep their own spaces, which may belong to a path.
    if (!trim(line).empty()) lines.push_back(std::move(line));
  }
  const auto pairs = recent_session_pairs(lines);
  if (pairs.empty()) return {};
  const auto& [name, folder_text] = pairs.front();
  const fs::path folder(folder_text);
  OpenSessionGuess guess;
  if (is_regular_file_at(folder / (name + ".ardour"))) {
    guess.path = folder / (name + ".ardour");
  } else {
    // Without a session file of the listed name, the newest ".ardour" file in the folder is used.
    // A folder that can't be listed adds no candidates.
    std::vector<fs::path> sessions;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".ardour") sessions.push_back(it->path());
    }
    guess.path = newest_file(sessions);
  }
  guess.confident = guess.path && confident_since(*list, started);
  return guess;
}

}  // namespace vellora
