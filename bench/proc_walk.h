#pragma once
// The timing loop and the reference of the benchmarks of the live status: how long one call
// takes, the median of a series, and a bare walk of a /proc folder (every numeric entry's stat
// file opened, read and closed), which the process list and the connection rounds are given
// as a ratio to.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The time `body` takes, in milliseconds.
template <typename F>
double time_ms(F&& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reads every numeric folder's stat file under `root`; the bytes read, so nothing is optimised
// away.
inline size_t bare_walk(const std::filesystem::path& root = "/proc") {
  size_t bytes = 0;
  char buffer[1024];
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) bytes += static_cast<size_t>(n);
    ::close(fd);
  }
  return bytes;
}

}  // namespace bench
