#pragma once
// A real Audacity for the tests: Debian's package with mod-script-pipe enabled in its
// preferences, started under Xvfb with a home folder of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/connect/audacity_pipe.h"

extern char** environ;

namespace vellora::audacity {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool on_path(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

inline std::optional<fs::path> script_module() {
  for (const char* path : {"/usr/lib/audacity/modules/mod-script-pipe.so",
                           "/usr/lib/x86_64-linux-gnu/audacity/modules/mod-script-pipe.so"}) {
    if (fs::exists(path)) return fs::path(path);
  }
  return std::nullopt;
}

// Audacity's preferences with the scripting module enabled: the module's path and time as
// Audacity records them on its first start, and its state 1 (enabled).
inline std::string audacity_cfg(const fs::path& module, const fs::path& temp) {
  struct stat st {};
  ::stat(module.c_str(), &st);
  std::tm local{};
  ::localtime_r(&st.st_mtime, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  return "PrefsVersion=1.1.1r1\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[GUI]\nShowSplashScreen=0\n"
         "[Directories]\nTempDir=" +
         temp.string() + "\n[Module]\nmod-script-pipe=1\n[ModulePath]\nmod-script-pipe=" + module.string() +
         "\n[ModuleDateTime]\nmod-script-pipe=" + stamp + "\n";
}

// `xvfb-run -a audacity` in a session of its own, so the whole group can be killed.
class RunningAudacity {
 public:
  explicit RunningAudacity(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("XDG_", 0) == 0)
        continue;
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("TMPDIR=" + (home / "tmp").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"xvfb-run", "-a", "audacity", nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (home / "audacity.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    EXPECT_EQ(posix_spawnp(&pid_, "xvfb-run", &files, &attr, const_cast<char**>(argv), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~RunningAudacity() { kill(); }
  // Kills Audacity, Xvfb and the script at once, as a crash would: the pipes stay behind.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline std::unique_ptr<AudacityPipe> wait_for_pipe(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    try {
      return open_audacity_pipe();
    } catch (const Error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(200ms);
    }
  }
}

// The module opens its pipes before Audacity's window is up; commands wait until it is.
inline void wait_until_answering(AudacityPipe& pipe, std::chrono::seconds limit) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
    try {
      audacity_command(pipe, "GetInfo: Type=Tracks Format=JSON", kTracksWait);
      return;
    } catch (const Error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
  }
}

}  // namespace vellora::audacity
