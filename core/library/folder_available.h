#pragma once
// Whether a root's folder is there right now. A removable drive that is unplugged
// often leaves its empty mount folder behind; such a folder must not read as an
// empty library, or a scan would prune everything the drive holds.

#include <filesystem>
#include <vector>

#include "platform/removable_media.h"

namespace vellora {

// True when `path` lies in a volume folder directly inside one of `media_folders`
// and that volume folder is not a mount point now: it sits on its parent's device, and that
// parent is no mount point either (a drive mounted on the media folder itself holds its folders).
bool on_unmounted_volume(const std::filesystem::path& path,
                         const std::vector<std::filesystem::path>& media_folders);

// True when `folder` can be listed now and does not lie on an unplugged drive.
bool folder_available(const std::filesystem::path& folder);
bool folder_available(const std::filesystem::path& folder,
                      const std::vector<std::filesystem::path>& media_folders);

}  // namespace vellora
