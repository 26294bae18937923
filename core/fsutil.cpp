/*
 * Answers small questions about the environment, path names and file times, with a missing value
 * or 0 standing for no answer.
 */
#include "core/fsutil.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/text.h"

namespace vellora {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty gives an empty path, not none, so an empty HOME still keeps
  // USERPROFILE from being used.
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

UserFolders home_dir() {
  UserFolders folders;
  folders.home = env_path("HOME");
  if (!folders.home) folders.home = env_path("USERPROFILE");
  folders.app_data = env_path("APPDATA");
  folders.local_app_data = env_path("LOCALAPPDATA");
  return folders;
}

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  // The last component that names something: trailing separators and "." components are
  // skipped, except a "." that is the whole path.
  std::string last;
  bool found = false;
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty()) continue;  // trailing separator
    if (text == "/") {
      last = text;
      found = true;
      continue;
    }
    // For "/a/Song.RPP/." the final "." is passed over and "Song.RPP" stays, which gives "rpp".
    if (text == "." && found) continue;
    last = text;
    found = true;
  }
  if (!found || last == "/" || last == "." || last == "..") return std::nullopt;
  auto dot = last.rfind('.');
  // Only the last dot counts: "a.tar.GZ" gives "gz", while ".profile" has none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = to_valid_utf8(std::string_view(last).substr(dot + 1));
  for (char& c : extension) {
    // Only ASCII letters change, whatever the locale; the bytes of other UTF-8 characters pass
    // through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

uint64_t file_modified_secs(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace vellora
