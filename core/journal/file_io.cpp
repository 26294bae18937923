#include "core/journal/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/base/file_descriptor.h"
#include "core/base/fsutil.h"
#include "core/base/random.h"
#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

void require_utf8_path(const fs::path& path) {
  if (!is_valid_utf8(path.native())) {
    throw Error("The name of " + path_text(path) +
                " isn't valid UTF-8 text, so the change can't be recorded for undo");
  }
}

std::string journal_text(const fs::path& path) {
  return path.native();
}

bool something_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool exists_following(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void flush_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throw_errno();
  }
}

void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A folder that cannot be flushed (EINVAL on some file systems) has still been changed.
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

void rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw_errno();
  // File systems without the flag: a hard link refuses an existing name the same way; folders
  // cannot be linked, so they get the closest check there is.
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) throw_errno();
  if (!S_ISDIR(info.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) throw_errno();
    if (::unlink(from.c_str()) != 0) throw_errno();
    return;
  }
  if (something_at(to)) throw_errno(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno();
}

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<uint64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

FileStamp copy_file_exclusive(const fs::path& from, const fs::path& to, bool flush) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw_errno();
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) throw_errno();
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
  if (out.fd < 0) throw_errno();
  copy_fd(in.fd, out.fd);
  (void)::fchmod(out.fd, info.st_mode & 07777);
  struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  (void)::futimens(out.fd, times);
  if (flush) flush_file(out.fd);
  struct stat made {};
  if (::fstat(out.fd, &made) != 0) throw_errno();
  out.close_checked();
  return stamp_of(made);
}

std::optional<FileStamp> copy_exclusive(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) {
    throw Error("reading " + path_text(from), std::system_error(errno, std::generic_category()));
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    auto target = fs::read_symlink(from, ec);
    if (!ec) fs::create_symlink(target, to, ec);
    if (ec) throw Error("copying the link " + path_text(from), std::system_error(ec));
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(to.c_str(), 0777) != 0) {
      throw Error("copying " + path_text(from), std::system_error(errno, std::generic_category()));
    }
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) throw Error("reading " + path_text(from), std::system_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      copy_exclusive(it->path(), to / it->path().filename());
    }
    if (ec) throw Error("reading " + path_text(from), std::system_error(ec));
    flush_folder(to);
    return std::nullopt;
  }
  return with_context("copying " + path_text(from), [&] { return copy_file_exclusive(from, to); });
}

void remove_leftover(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

fs::path partial_path_for(const fs::path& target) {
  std::string name = target.filename().native().substr(0, 180);
  return target.parent_path() / ("." + name + "." + random_hex(6) + ".vellora-partial");
}

namespace {

// Writes the new file at `temp` for an install: its content, the old target's attributes and the
// given time, flushed when asked. On failure the temporary file is removed.
void write_install_temp(const fs::path& target, const fs::path& temp, const std::function<void(int fd)>& fill,
                        const InstallOptions& options, bool flush) {
  mode_t mode = 0666;
  if (options.mode_from) {
    struct stat info {};
    if (::stat(options.mode_from->c_str(), &info) == 0) mode = info.st_mode & 0777;
  }
  FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (out.fd < 0) throw_errno();
  try {
    fill(out.fd);
    carry_attributes(target, out.fd);
    if (options.mtime) {
      struct timespec times[2] = {{0, UTIME_OMIT}, *options.mtime};
      (void)::futimens(out.fd, times);
    }
    if (flush) flush_file(out.fd);
    out.close_checked();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace

void install_file(const fs::path& target, const fs::path& temp, const std::function<void(int fd)>& fill,
                  const InstallOptions& options) {
  write_install_temp(target, temp, fill, options, /*flush=*/true);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw_errno(error);
  }
  flush_folder(target.parent_path());
}

void write_install_unflushed(const fs::path& target, const fs::path& temp,
                             const std::function<void(int fd)>& fill, const InstallOptions& options) {
  write_install_temp(target, temp, fill, options, /*flush=*/false);
}

void copy_fd(int from, int to) {
  std::vector<char> buffer(128 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (n == 0) return;
    write_all(to, std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace vellora
