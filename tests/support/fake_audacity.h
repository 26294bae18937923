#pragma once
// Audacity's side of its scripting pipe, for tests: FIFOs the test makes, read one command per
// line and answered the way mod-script-pipe does.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/connect/audacity/audacity_pipe.h"
#include "support/temp_dir.h"

namespace vellora::test {

using audacity::PipePaths;

inline PipePaths make_pipes(const TempDir& dir, mode_t mode = 0600) {
  PipePaths paths{dir / "to", dir / "from"};
  EXPECT_EQ(::mkfifo(paths.to.c_str(), mode), 0);
  EXPECT_EQ(::mkfifo(paths.from.c_str(), mode), 0);
  ::chmod(paths.to.c_str(), mode);  // past the umask
  ::chmod(paths.from.c_str(), mode);
  return paths;
}

// Audacity's side of the pipes: reads command lines and writes what `answer` returns for
// each. Stops when the client closes the command pipe, or at `stop()`.
class FakeAudacity {
 public:
  // What `answer` returns to stop answering for good (an Audacity that hangs) or to close both
  // pipes at once (one that dies).
  static constexpr const char* kHang = "\x01hang";
  static constexpr const char* kDie = "\x01die";

  FakeAudacity(PipePaths paths, std::function<std::string(const std::string&)> answer)
      : paths_(std::move(paths)), answer_(std::move(answer)) {
    in_ = ::open(paths_.to.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(in_, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeAudacity() { stop(); }
  // Closes both ends, as a quitting Audacity does.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    // A client that lets go of the pipe mid-answer must not end the test by SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    int out = -1;
    std::string pending;
    bool hung = false;
    bool died = false;
    while (!stopping_ && !died) {
      if (out < 0) out = ::open(paths_.from.c_str(), O_WRONLY | O_NONBLOCK);
      pollfd pfd{in_, POLLIN, 0};
      if (::poll(&pfd, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(in_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, size_t(n));
      for (size_t nl; !died && (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // The echo a client uses to read past late answers is answered as Audacity does,
        // and is not one of the commands a test looks for.
        const std::string echo = "Message: Text=\"";
        const bool is_echo = line.rfind(echo, 0) == 0 && line.size() > echo.size();
        if (!is_echo) {
          std::lock_guard lock(mutex_);
          received_.push_back(line);
        }
        if (hung) continue;
        while (out < 0 && !stopping_) {
          out = ::open(paths_.from.c_str(), O_WRONLY | O_NONBLOCK);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string reply = is_echo ? line.substr(echo.size(), line.size() - echo.size() - 1) +
                                                "\nBatchCommand finished: OK\n\n"
                                          : answer_(line);
        hung = reply == kHang;
        died = reply == kDie;
        if (hung || died) continue;
        for (std::string_view rest = reply; out >= 0 && !rest.empty();) {
          const ssize_t n = ::write(out, rest.data(), rest.size());
          if (n < 0 && errno == EAGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          if (n < 0) break;  // the client let go of the pipe
          rest.remove_prefix(size_t(n));
        }
      }
    }
    if (out >= 0) ::close(out);
    ::close(in_);
  }

  PipePaths paths_;
  std::function<std::string(const std::string&)> answer_;
  int in_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace vellora::test
