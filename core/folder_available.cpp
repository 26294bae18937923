#include "core/folder_available.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/path_key.h"

namespace vellora {

namespace fs = std::filesystem;

std::vector<fs::path> removable_media_folders() {
  std::string user;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  if (user.empty()) {
    if (const char* env = std::getenv("USER")) user = env;
  }
  std::vector<fs::path> out;
  if (!user.empty()) {
    out.push_back(fs::path("/media") / user);
    out.push_back(fs::path("/run/media") / user);
  }
  out.push_back("/mnt");
  return out;
}

bool on_unmounted_volume(const fs::path& path, const std::vector<fs::path>& media_folders) {
  for (const auto& media : media_folders) {
    if (!lies_inside(path, media)) continue;
    size_t depth = component_count(media);
    if (component_count(path) <= depth) continue;
    fs::path volume = media;
    size_t i = 0;
    for (const auto& part : path) {
      if (part.empty()) continue;
      if (i++ == depth) {
        volume /= part;
        break;
      }
    }
    struct stat parent_stat {
    }, volume_stat{};
    if (::stat(media.c_str(), &parent_stat) != 0 || ::stat(volume.c_str(), &volume_stat) != 0) return true;
    return volume_stat.st_dev == parent_stat.st_dev;
  }
  return false;
}

bool folder_available(const fs::path& folder, const std::vector<fs::path>& media_folders) {
  if (on_unmounted_volume(folder, media_folders)) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

bool folder_available(const fs::path& folder) {
  return folder_available(folder, removable_media_folders());
}

}  // namespace vellora
