#pragma once
// Mounts a test needs and the machine doesn't have (/var/home, a drive on /mnt, bind mounts of
// system folders): made in a mount namespace private to the test process, so they vanish with
// it and nothing else on the machine sees them. Needs root and mount namespaces; `reason()`
// says why not when they are missing, for the test to skip with.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vellora::test {

class PrivateMounts {
 public:
  PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = std::string("no private mount namespace here: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("mounts can't be made private here: ") + std::strerror(errno);
    }
  }

  // Empty when mounts can be made.
  const std::string& reason() const { return reason_; }

  // A fresh tmpfs at `where` (made when missing).
  bool tmpfs(const std::filesystem::path& where) {
    std::filesystem::create_directories(where);
    return note(::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64m"), where);
  }

  // `from` mounted again at `where` (made when missing), read-only when asked.
  bool bind(const std::filesystem::path& from, const std::filesystem::path& where, bool read_only) {
    std::filesystem::create_directories(where);
    if (!note(::mount(from.c_str(), where.c_str(), nullptr, MS_BIND, nullptr), where)) return false;
    if (!read_only) return true;
    return note(::mount(nullptr, where.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), where);
  }

 private:
  bool note(int result, const std::filesystem::path& where) {
    if (result == 0) return true;
    reason_ = "can't mount on " + where.string() + ": " + std::strerror(errno);
    return false;
  }

  std::string reason_;
};

}  // namespace vellora::test
