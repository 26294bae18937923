#include "platform/app_dirs.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vellora {

std::filesystem::path application_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') throw std::runtime_error("no home folder: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / kBundleId;
}

std::optional<std::filesystem::path> application_resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto share = exe.parent_path().parent_path() / "share";
  if (std::filesystem::is_directory(share / "vellora", ec)) return share / "vellora";
  return share;
}

}  // namespace vellora
