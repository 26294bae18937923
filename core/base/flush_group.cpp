#include "core/base/flush_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vellora {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno() {
  throw std::system_error(errno, std::generic_category());
}

// Descriptors stay open between starting the writeback and waiting for it, in bounded rounds,
// so a large group never runs out of descriptors.
constexpr size_t kRound = 1024;

void flush_round(const std::vector<fs::path>& files, size_t from, size_t to) {
  std::vector<int> fds;
  fds.reserve(to - from);
  auto close_all = [&] {
    for (int fd : fds) ::close(fd);
  };
  try {
    for (size_t i = from; i < to; ++i) {
      int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) throw_errno();
      fds.push_back(fd);
      // Only a hint: a file system without it still gets the full flush below.
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Waiting for every file's data before the first full flush lets that flush commit the
    // blocks of all of them at once; the flushes after it find little left to do.
    for (int fd : fds) {
      (void)::sync_file_range(
          fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    for (int fd : fds) {
      while (::fdatasync(fd) != 0) {
        if (errno != EINTR) throw_errno();
      }
    }
  } catch (...) {
    close_all();
    throw;
  }
  close_all();
}

}  // namespace

void flush_together(const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
  for (size_t from = 0; from < files.size(); from += kRound) {
    flush_round(files, from, std::min(files.size(), from + kRound));
  }
  for (const auto& folder : folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_errno();
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL && error != EROFS)
      throw std::system_error(error, std::generic_category());
  }
}

void flush_file_system(const fs::path& inside) {
  int fd = ::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno();
  int result = ::syncfs(fd);
  int error = errno;
  ::close(fd);
  if (result != 0) throw std::system_error(error, std::generic_category());
}

}  // namespace vellora
