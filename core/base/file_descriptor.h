#pragma once
// An owned file descriptor, and the system error of the call that just failed.

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vellora {

// Throws std::system_error for `error` (by default the errno of the call that just failed).
[[noreturn]] inline void throw_errno(int error = errno) {
  throw std::system_error(error, std::generic_category());
}

// A descriptor closed when dropped; close_checked() closes it at once so that a failing close
// (a delayed write error) is reported instead of lost.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  void close_checked() {
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw_errno();
  }
};

}  // namespace vellora
