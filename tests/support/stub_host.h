#pragma once
// A stand-in for a DAW's scripting host, run as a child process that takes its orders from a
// control folder: what StubLive (python3) and StubReaper (lua5.4) share.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace vellora::test {

// The host process and its control folder, for as long as the object lives. The host ends when
// a file named "stop" appears in the control folder (running the script's exit handlers) and
// writes what happened in the DAW to "log.txt" there.
class StubHost {
 public:
  explicit StubHost(std::filesystem::path control) : control_(std::move(control)) {
    std::filesystem::create_directories(control_);
  }
  ~StubHost() { stop(); }
  StubHost(const StubHost&) = delete;
  StubHost& operator=(const StubHost&) = delete;

  bool running() const { return pid_ > 0; }
  // The host's process, while it runs.
  pid_t pid() const { return pid_; }

  // Asks the host to end, then waits for it; killed when it hasn't ended within 20 s.
  void stop() {
    if (pid_ <= 0) return;
    write_file(control_ / "stop", "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  // What happened in the DAW, one line per effect.
  std::string log() const {
    std::error_code ec;
    if (!std::filesystem::exists(control_ / "log.txt", ec)) return {};
    return read_file(control_ / "log.txt");
  }

 protected:
  const std::filesystem::path& control() const { return control_; }

  // Starts the host: `args[0]` looked up on PATH, the rest its arguments.
  void start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }

 private:
  std::filesystem::path control_;
  pid_t pid_ = -1;
};

}  // namespace vellora::test
