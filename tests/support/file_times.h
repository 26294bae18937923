#pragma once
// Setting a file's modification time, for tests whose outcome depends on it.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace vellora::test {

// Gives `path` the modification time `seconds` (Unix), leaving its access time.
inline void set_modified_time(const std::filesystem::path& path, int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat " + path.string());
}

}  // namespace vellora::test
