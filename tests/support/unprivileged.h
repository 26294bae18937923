#pragma once
// Runs a check as a user that file permissions apply to. Root reads and writes every file, so
// a test of what happens when a file can't be read runs its body in a child process that has
// dropped to "nobody" when the suite runs as root (as CI does).

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

namespace vellora::test {

inline constexpr uid_t kNobody = 65534;

// Where a check run as "nobody" keeps the files it must reach (a TempDir made there): the test
// folders inside the checkout sit wherever the checkout does, and under a folder only its owner
// can enter (a clone in /root) "nobody" reaches nothing.
inline const std::filesystem::path kReachableBase = "/tmp";

// Hands `folder` and everything under it, except `keep`, to the user the body runs as, so the
// body can write there while `keep` stays out of its reach. Without root nothing changes hands.
// `folder` must be one the body can reach: a TempDir under kReachableBase.
inline void give_to_body(const std::filesystem::path& folder, const std::filesystem::path& keep) {
  if (::geteuid() != 0) return;
  auto hand_over = [](const std::filesystem::path& p) { (void)::lchown(p.c_str(), kNobody, kNobody); };
  hand_over(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path() != keep) hand_over(entry.path());
  }
}

// True when `body` returned true. As root it runs in a child that has become "nobody"; the
// child's answer comes back as its exit status, so the body must not use test assertions.
inline bool as_unprivileged(const std::function<bool()>& body) {
  if (::geteuid() != 0) return body();
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      std::fprintf(stderr, "could not become the user nobody (%d) to run the check: %s\n", int(kNobody),
                   std::strerror(errno));
      ::_exit(2);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vellora::test
