#pragma once
// A real Audacity (Debian's package) with its scripting module enabled, under Xvfb with a home
// folder of its own, for tests that drive it through its pipes.
//
//   ASSERT_TRUE(test::real_audacity_installed());
//   if (auto why = test::real_audacity_busy()) GTEST_SKIP() << *why;
//   test::RunningAudacity audacity(home);   // killed with its Xvfb when it goes
//   auto pipe = test::wait_for_audacity(90s);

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
#include "core/connect/audacity/audacity_pipe.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vellora::test {

inline bool on_path(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

inline std::optional<std::filesystem::path> audacity_script_module() {
  for (const char* path : {"/usr/lib/audacity/modules/mod-script-pipe.so",
                           "/usr/lib/x86_64-linux-gnu/audacity/modules/mod-script-pipe.so"}) {
    if (std::filesystem::exists(path)) return std::filesystem::path(path);
  }
  return std::nullopt;
}

// Whether Audacity with its scripting module and Xvfb are installed, as an assertion: they come
// with the test dependencies (scripts/install-deps), so a missing one fails the test.
inline ::testing::AssertionResult real_audacity_installed() {
  if (!on_path("audacity") || !audacity_script_module())
    return ::testing::AssertionFailure()
           << "Audacity with mod-script-pipe isn't installed (scripts/install-deps installs it)";
  if (!on_path("xvfb-run"))
    return ::testing::AssertionFailure() << "xvfb-run isn't installed (scripts/install-deps installs it)";
  if (!on_path("dbus-run-session"))
    return ::testing::AssertionFailure()
           << "dbus-run-session isn't installed (scripts/install-deps installs it)";
  return ::testing::AssertionSuccess();
}

// Why the real Audacity can't be driven right now, or none when it can: another Audacity of this
// user holds the scripting pipes, which are one pair per user.
inline std::optional<std::string> real_audacity_busy() {
  try {
    audacity::open_audacity_pipe().reset();
    return "another Audacity of this user is listening on its scripting pipe";
  } catch (const Error&) {
    // no Audacity of this user running: the pipes are ours to use
  }
  return std::nullopt;
}

// Audacity's preferences with the scripting module enabled: the module's path and time as
// Audacity records them on its first start, and its state 1 (enabled).
inline std::string audacity_cfg(const std::filesystem::path& module, const std::filesystem::path& temp) {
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

// `xvfb-run -a audacity` in a session of its own, so the whole group can be killed, with a
// session bus of its own that goes with it (one GTK starts by itself would stay). Writes the
// preferences into `home` first; the X display it got and its authority file are written to
// home/display, one a line.
class RunningAudacity {
 public:
  explicit RunningAudacity(const std::filesystem::path& home) : home_(home) {
    std::filesystem::create_directories(home / "tmp");
    write_file(home / ".config" / "audacity" / "audacity.cfg",
               audacity_cfg(*audacity_script_module(), home / "tmp"));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("XDG_", 0) == 0)
        continue;
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("TMPDIR=" + (home / "tmp").string());
    // No accessibility bus: it would start daemons of its own that outlive Audacity.
    env.push_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The session bus listens in the test's own folder, so its socket goes with the folder.
    const std::filesystem::path bus = home / "session-bus.conf";
    write_file(
        bus,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
            (home / "tmp").string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    const std::string script = "printf '%s\\n%s' \"$DISPLAY\" \"$XAUTHORITY\" > '" +
                               (home / "display").string() + "'; exec dbus-run-session --config-file='" +
                               bus.string() + "' -- audacity";
    const char* argv[] = {"xvfb-run", "-a", "sh", "-c", script.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (home / "audacity.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (posix_spawnp(&pid_, "xvfb-run", &files, &attr, const_cast<char**>(argv), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  // Leaves nothing behind in /tmp: the pipes of an Audacity no one listens on any more go too.
  ~RunningAudacity() {
    kill();
    const auto pipes = audacity::audacity_pipe_paths(::getuid());
    const int fd = ::open(pipes.to.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
    } else {
      std::error_code ec;
      std::filesystem::remove(pipes.to, ec);
      std::filesystem::remove(pipes.from, ec);
    }
  }
  RunningAudacity(const RunningAudacity&) = delete;
  RunningAudacity& operator=(const RunningAudacity&) = delete;

  bool started() const { return pid_ > 0; }
  // The environment that reaches Audacity's X display ("DISPLAY=… XAUTHORITY=…"), once known.
  std::string display_env() const {
    std::error_code ec;
    if (!std::filesystem::exists(home_ / "display", ec)) return {};
    std::string text = read_file(home_ / "display");
    size_t line = text.find('\n');
    if (line == std::string::npos) return {};
    return "DISPLAY='" + text.substr(0, line) + "' XAUTHORITY='" + text.substr(line + 1) + "'";
  }
  // Kills Audacity, Xvfb and the script at once, as a crash would: the pipes stay behind.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Killed with the rest, the X server leaves its lock and socket: they go once it is gone.
    std::error_code ec;
    if (!std::filesystem::exists(home_ / "display", ec)) return;
    const std::string text = read_file(home_ / "display");
    if (text.empty() || text[0] != ':') return;
    const std::string number = text.substr(1, text.find('\n') - 1);
    const std::filesystem::path lock = "/tmp/.X" + number + "-lock";
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;) {
      std::error_code read_ec;
      if (!std::filesystem::exists(lock, read_ec)) break;
      const pid_t server = static_cast<pid_t>(std::atol(read_file(lock).c_str()));
      // A lock of a server still running (being killed, or another one's) is left alone.
      if (server <= 0 || ::kill(server, 0) != 0) {
        std::filesystem::remove(lock, read_ec);
        std::filesystem::remove("/tmp/.X11-unix/X" + number, read_ec);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
};

// Opens Audacity's pipes once it listens, and waits until it answers commands (the module opens
// its pipes before Audacity's window is up).
inline std::unique_ptr<audacity::AudacityPipe> wait_for_audacity(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    try {
      auto pipe =
          audacity::connect_audacity(audacity::audacity_pipe_paths(::getuid()), std::chrono::seconds(5));
      audacity::audacity_command(*pipe, "GetInfo: Type=Tracks Format=JSON", std::chrono::seconds(20));
      return pipe;
    } catch (const Error&) {
      // Not listening yet, or busy starting: a new client tries again.
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

}  // namespace vellora::test
