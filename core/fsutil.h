#pragma once
// Small file and name helpers that nearly every subsystem uses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The user's folders as the environment names them; each absent when its variable is unset.
struct UserFolders {
  std::optional<std::filesystem::path> home;            // HOME, else USERPROFILE
  std::optional<std::filesystem::path> app_data;        // APPDATA
  std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA
};

// The user's folders from the environment; nothing is checked on disk.
UserFolders home_dir();

// The extension of the path's file name in ASCII lower case, without the dot: none for a
// name without a dot or whose only dot leads it, an empty text for a name ending in a dot.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// The modification time of `path` (following links) in whole Unix seconds; 0 when it cannot be
// read or lies before the epoch.
uint64_t file_modified_secs(const std::filesystem::path& path);

}  // namespace vellora
