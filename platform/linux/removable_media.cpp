#include "platform/removable_media.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vellora {

namespace fs = std::filesystem;

std::vector<fs::path> removable_media_folders() {
  std::string user;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  if (user.empty()) {
    if (const char* env = std::getenv("USER")) user = env;
  }
  std::vector<fs::path> out;
  if (!user.empty()) {
    out.push_back(fs::path("/media") / user);
    out.push_back(fs::path("/run/media") / user);
  }
  out.push_back("/mnt");
  return out;
}

}  // namespace vellora
