#pragma once
// The desktop's Trash: an item handed to it shows there with its original place and can be put
// back from there.

#include <filesystem>

namespace vellora {

// Moves the item (a folder goes whole) into the Trash of the user or of the item's volume and
// waits until it is there. Throws std::runtime_error with the Trash's own text when it refuses.
void send_to_trash(const std::filesystem::path& path);

}  // namespace vellora
