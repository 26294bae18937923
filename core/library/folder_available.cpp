#include "core/library/folder_available.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/path_key.h"
#include "platform/removable_media.h"

namespace vellora {

namespace fs = std::filesystem;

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
    }, volume_stat{}, above_stat{};
    if (::stat(media.c_str(), &parent_stat) != 0 || ::stat(volume.c_str(), &volume_stat) != 0) return true;
    if (volume_stat.st_dev != parent_stat.st_dev) return false;
    // A drive mounted on the media folder itself (a disk on /mnt): its folders are on that
    // drive, not empty mount points left on the file system beneath.
    fs::path above = media.parent_path();
    return ::stat(above.c_str(), &above_stat) != 0 || above_stat.st_dev == parent_stat.st_dev;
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
