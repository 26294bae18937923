#pragma once
// What a process has used, from /proc: CPU time, in all and per thread, and resident memory;
// and the wall time of a process run to its end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Runs `argv` to its end with its output thrown away; returns the wall time.
inline double time_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User and system CPU seconds from the text of a /proc .../stat file.
inline double stat_cpu_seconds(const std::string& text) {
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The text of a /proc file; empty when it can't be read (a thread that ended meanwhile).
inline std::string read_text(const std::filesystem::path& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// The user and system CPU time of a running process, in seconds (its threads that ended
// included).
inline double cpu_seconds(pid_t pid) {
  return stat_cpu_seconds(read_text("/proc/" + std::to_string(pid) + "/stat"));
}

// What each thread of a process has spent, by thread id: its name and CPU seconds. Sampled
// again and again, it keeps the threads that ended since an earlier sample.
using ThreadCpu = std::map<std::string, std::pair<std::string, double>>;

inline void sample_threads(pid_t pid, ThreadCpu& seen) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = read_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string stat = read_text(task.path() / "stat");
    if (stat.empty()) continue;  // ended meanwhile
    seen[task.path().filename().string()] = {name, stat_cpu_seconds(stat)};
  }
}

// CPU seconds per thread name, summed over the threads of each name.
inline std::map<std::string, double> cpu_by_thread_name(const ThreadCpu& seen) {
  std::map<std::string, double> out;
  for (const auto& [tid, entry] : seen) out[entry.first] += entry.second;
  return out;
}

// Samples a process's threads every 100 ms on a thread of its own, so threads that live only a
// while are counted too.
class ThreadSampler {
 public:
  explicit ThreadSampler(pid_t pid) : pid_(pid) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        {
          std::lock_guard lock(mutex_);
          sample_threads(pid_, seen_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~ThreadSampler() {
    stop_ = true;
    thread_.join();
  }
  ThreadSampler(const ThreadSampler&) = delete;
  ThreadSampler& operator=(const ThreadSampler&) = delete;

  // CPU seconds per thread name so far (sampled once more now).
  std::map<std::string, double> by_name() {
    std::lock_guard lock(mutex_);
    sample_threads(pid_, seen_);
    return cpu_by_thread_name(seen_);
  }

 private:
  pid_t pid_;
  std::mutex mutex_;
  ThreadCpu seen_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The thread names of `after` that spent at least `least` CPU seconds more than in `before`,
// most first, as "name 1.23 s, ...".
inline std::string thread_cpu_text(const std::map<std::string, double>& before,
                                   const std::map<std::string, double>& after, double least = 0.05) {
  std::vector<std::pair<double, std::string>> spent;
  for (const auto& [name, seconds] : after) {
    auto was = before.find(name);
    double more = seconds - (was == before.end() ? 0 : was->second);
    if (more >= least) spent.emplace_back(more, name);
  }
  std::sort(spent.rbegin(), spent.rend());
  std::string text;
  char item[96];
  for (const auto& [seconds, name] : spent) {
    std::snprintf(item, sizeof item, "%s%s %.2f s", text.empty() ? "" : ", ", name.c_str(), seconds);
    text += item;
  }
  return text.empty() ? "none" : text;
}

// The resident memory of a running process, in KiB; -1 when it can't be read.
inline long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace bench
