/*
 * Works out the program's folders from HOME, the XDG variables and the path of the running
 * executable. Each call reads the environment again, so nothing is cached. An XDG value counts
 * only when it starts with "/"; otherwise the default takes its place or, in a list, the entry is
 * dropped. The two functions for application entries share one helper for the user's data folder,
 * so they agree on where it is.
 */
#include "platform/app_dirs.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellora {

// HOME is checked before XDG_DATA_HOME: a relative HOME throws even when XDG_DATA_HOME is usable,
// while a missing HOME matters only when it is not.
std::filesystem::path application_data_dir() {
  const char* home = std::getenv("HOME");
  // A relative home would put the data folder, and every "~" the user types, wherever the
  // program happens to be started.
  if (home != nullptr && home[0] != '\0' && home[0] != '/') {
    throw std::runtime_error(std::string("no home folder: HOME is \"") + home + "\", not a full path");
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / kBundleId;
  if (home == nullptr || home[0] == '\0') throw std::runtime_error("no home folder: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / kBundleId;
}

// A program at /usr/bin/x looks in /usr/share: two parent steps drop the file name and its folder.
std::optional<std::filesystem::path> application_resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto share = exe.parent_path().parent_path() / "share";
  // An error here counts as "not a folder", so the plain share folder is returned, without a check
  // that it exists.
  if (std::filesystem::is_directory(share / "vellora", ec)) return share / "vellora";
  return share;
}

namespace {

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes. The home
// folder itself means the folder is switched off.
std::optional<std::filesystem::path> user_dir_value(std::string value, const std::filesystem::path& home) {
  // The length test comes first because a lone quote is both front and back, and size() - 2 would
  // wrap around below.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::filesystem::path path;
  if (value.starts_with("$HOME")) {
    std::string rest = value.substr(5);
    // Refuses names that merely begin like the variable, such as "$HOMEWORK/x".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    if (rest.empty()) return std::nullopt;
    // The leading slashes had to go: joining an absolute path with "/" would discard home, turning
    // "/Downloads" into the whole result.
    path = home / rest;
  } else if (value.starts_with('/')) {
    path = value;
  } else {
    return std::nullopt;
  }
  // Catches home written out in full, such as "/home/u". The comparison is on text alone, so links
  // are not resolved.
  if (path.lexically_normal() == home.lexically_normal()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_download_dir() {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || home_env[0] == '\0') return std::nullopt;
  std::filesystem::path home(home_env);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path config_dir =
      config != nullptr && config[0] == '/' ? std::filesystem::path(config) : home / ".config";
  // When the file can't be opened, the loop below reads no line and the later fallbacks apply.
  std::ifstream in(config_dir / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // The key must be the first thing after blanks, so commented-out lines are passed over.
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(start + kKey.size());
    // The closing quote has to be the last character for user_dir_value, so trailing blanks and a
    // carriage return are cut off.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    // The last matching line wins, even when it is switched off or malformed: it then clears an
    // earlier good value, and the search goes on to the environment.
    found = user_dir_value(value, home);
  }
  if (found) return found;
  const char* env = std::getenv("XDG_DOWNLOAD_DIR");
  if (env != nullptr && env[0] == '/' &&
      std::filesystem::path(env).lexically_normal() != home.lexically_normal()) {
    return std::filesystem::path(env);
  }
  return home / "Downloads";
}

// $XDG_DATA_HOME when absolute, else ~/.local/share; none without a home folder.
static std::optional<std::filesystem::path> user_data_home() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_applications_dir() {
  auto user_data = user_data_home();
  if (!user_data) return std::nullopt;
  return *user_data / "applications";
}

// The order of the pushes is the order of the result, and a repeated folder keeps its first place.
std::vector<std::filesystem::path> application_list_dirs() {
  std::vector<std::filesystem::path> dirs;
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  // A variable that is set but empty gets the default list as well.
  std::string list = data_dirs != nullptr && data_dirs[0] != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    if (entry.starts_with('/')) dirs.push_back(std::filesystem::path(entry) / "applications");
    // Stepping past the end stops the loop: for "/a:/b", of size 5, start goes 0, 3, 6.
    start = end + 1;
  }
  std::optional<std::filesystem::path> user_data = user_data_home();
  if (user_data) dirs.push_back(*user_data / "applications");
  // Flatpak's exported desktop entries are in XDG_DATA_DIRS only in sessions that were set up
  // for Flatpak; vendors' installers put whole applications under /opt.
  if (user_data) dirs.push_back(*user_data / "flatpak" / "exports" / "share" / "applications");
  dirs.emplace_back("/var/lib/flatpak/exports/share/applications");
  // Unlike the others, this is the folder itself, with no "applications" below it.
  dirs.emplace_back("/opt");
  // A folder named twice (Flatpak's exports already in XDG_DATA_DIRS) is listed once.
  std::vector<std::filesystem::path> unique;
  for (auto& dir : dirs) {
    // Compares paths without looking at the disk, so one folder reached through a link is listed
    // under both names.
    if (std::find(unique.begin(), unique.end(), dir) == unique.end()) unique.push_back(std::move(dir));
  }
  return unique;
}

}  // namespace vellora
