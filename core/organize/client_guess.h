#pragma once
// Guessing whom a folder of sessions is for, from its path alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// `guess_client` for many folders with one home folder: what depends on the home folder alone is
// worked out once.
class ClientGuesser {
 public:
  explicit ClientGuesser(std::optional<std::string> home);

  // As `guess_client(path, root, from_parent, home)`.
  std::string guess(std::string_view path, const std::optional<RootRef>& root, bool from_parent) const;

 private:
  std::optional<std::string> home_;
  // The home folder's components ("/" first when absolute) and its last folder's name.
  std::vector<std::string> home_parts_;
  std::optional<std::string> home_name_;
};

// The same with the home folder from the environment (HOME, else USERPROFILE).
std::string guess_client(std::string_view path, const std::optional<RootRef>& root, bool from_parent);

}  // namespace vellora
