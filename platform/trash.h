#pragma once
// The desktop's Trash: an item handed to it shows there with its original place and can be put
// back from there.

#include <filesystem>
#include <optional>

namespace vellora {

// Moves the item (a folder goes whole) into the Trash of the user or of the item's volume and
// waits until it is there. Throws std::runtime_error with the Trash's own text when it refuses.
void send_to_trash(const std::filesystem::path& path);

// An item the Trash holds: its entry under files/ and the .trashinfo that names its old place.
struct TrashedItem {
  std::filesystem::path file;
  std::filesystem::path info;
};

// The item handed to the Trash last from `original` (an absolute path), looked for in the
// user's Trash and in the Trash of the volume `original` lies on; none when neither holds one
// this user can read.
std::optional<TrashedItem> find_trashed(const std::filesystem::path& original);

}  // namespace vellora
