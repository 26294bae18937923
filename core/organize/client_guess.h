#pragma once
// Guessing whom a folder of sessions is for, from its path alone.

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// A catalogue root as the guess needs it.
struct RootRef {
  std::string path;
  std::string kind;  // "library" or "index"
};

// The client named by `path`: the folder after a "Clients"-like folder, the first folder inside
// a library root, or the nearest of two folders (from the folder itself, or from its parent
// when `from_parent`) whose name is not generic. Empty when there is no guess. `home` is the
// user's home folder, when known; the guess never reads the disk.
std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent,
                         const std::optional<std::string>& home);

// The same with the home folder from the environment (HOME, else USERPROFILE).
std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent);

}  // namespace vellora
