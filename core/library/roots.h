#pragma once
// The library's roots as the commands change them, and the folders proposed as roots.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// The places of this machine.
LocationPlaces default_location_places();

// Home folders that exist (Documents, Music, Desktop, Downloads, Videos), then the
// mounted drives; `already` when a root has exactly that path text.
std::vector<ScanLocation> scan_locations(const LocationPlaces& places,
                                         const std::vector<std::string>& root_paths);

}  // namespace vellora
