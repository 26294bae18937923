#pragma once
// Where removable drives appear on this system.

#include <filesystem>
#include <vector>

namespace vellora {

// The folders removable drives are mounted in: /media/$USER, /run/media/$USER, /mnt.
std::vector<std::filesystem::path> removable_media_folders();

}  // namespace vellora
