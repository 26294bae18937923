#pragma once
// The library's roots as the commands change them, and the folders proposed as roots.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class Connection;

// Removes the root with `id` and the session and project rows under its folder,
// except rows that another root still covers. Returns the removed root's path, or
// none when no root had that id.
std::optional<std::string> remove_root(Connection& db, int64_t id);

// A folder proposed as a root.
struct ScanLocation {
  std::string label;
  std::string path;
  std::string kind;  // "home" or "volume"
  bool already = false;
};

// Where `scan_locations` looks: the home folder and the folders drives are mounted in.
struct LocationPlaces {
  std::optional<std::filesystem::path> home;
  std::vector<std::filesystem::path> media_folders;
};

// The one JSON form of a proposed root: {"label", "path", "kind", "already"}.
nlohmann::ordered_json scan_location_json(const ScanLocation& location);

// The places of this machine.
LocationPlaces default_location_places();

// The folder that `typed` names as a new root: a leading "~" stands for the home folder, and
// the path is made lexically normal ("lib/../lib/" is "lib"). Throws Error, with a message for
// the user, for a path that is not absolute, for "/" and the system's own folders, for what
// is not a folder, for a folder on a drive that isn't mounted and for one that can't be read.
std::filesystem::path new_root_folder(const std::string& typed, const LocationPlaces& places);

// True when `a` and `b` are the same folder on disk (same device and inode), however each
// is reached; false when either can't be read.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Home folders that exist (Documents, Music, Desktop, Downloads, Videos), then the
// mounted drives; `already` when a root has exactly that path text.
std::vector<ScanLocation> scan_locations(const LocationPlaces& places,
                                         const std::vector<std::string>& root_paths);

}  // namespace vellora
