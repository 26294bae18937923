#include "core/history/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/base/file_descriptor.h"
#include "core/base/fsutil.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

void copy_by_reading(int in, int out) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (n == 0) return;
    write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

// The kernel copies without passing the bytes through user space; where it cannot (an
// older kernel across file systems, special files) the caller reads and writes instead.
bool copy_in_kernel(int in, int out) {
  bool copied_any = false;
  while (true) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!copied_any &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)) {
        return false;
      }
      throw_errno();
    }
    if (n == 0) return true;
    copied_any = true;
  }
}

void copy_contents(int in, int out) {
  if (::ioctl(out, FICLONE, in) == 0) return;
  if (copy_in_kernel(in, out)) return;
  if (::lseek(in, 0, SEEK_SET) < 0 || ::lseek(out, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) != 0)
    throw_errno();
  copy_by_reading(in, out);
}

}  // namespace

void copy_file_flushed(const fs::path& source, const fs::path& destination, const FileCopyOptions& options) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw_errno();
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) throw_errno();
  if (!S_ISREG(info.st_mode)) throw std::system_error(std::make_error_code(std::errc::invalid_argument));

  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) throw_errno();
  try {
    copy_contents(in.fd, out.fd);
    if (::fchmod(out.fd, info.st_mode & 07777) != 0) throw_errno();
    if (options.modified_ns) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = *options.modified_ns / 1000000000;
      times[1].tv_nsec = *options.modified_ns % 1000000000;
      if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
      }
      if (::futimens(out.fd, times) != 0) throw_errno();
    }
    // The data must be on disk before the copy takes its final name: a crash must never
    // leave a file of the right size and time whose blocks were never written.
    if (options.flush && ::fdatasync(out.fd) != 0) throw_errno();
    out.close_checked();
  } catch (...) {
    ::unlink(destination.c_str());
    throw;
  }
}

fs::path partial_name_for(const fs::path& destination) {
  std::string name = destination.filename().native().substr(0, 200);
  return destination.parent_path() / ("." + name + "." + random_hex(6) + kPartialSuffix);
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw_errno();
  // File systems without the no-replace rename still refuse to link over a name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) throw_errno();
  // Neither (FAT and exFAT drives): the check and the rename are two steps.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno();
  return true;
}

void copy_file_replacing(const fs::path& source, const fs::path& destination) {
  fs::path temporary = partial_name_for(destination);
  copy_file_flushed(source, temporary);
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    std::error_code ec(errno, std::generic_category());
    ::unlink(temporary.c_str());
    throw std::system_error(ec);
  }
}

}  // namespace vellora
