#include "platform/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vellora {
namespace {

std::string with_pid(const std::string& where) {
  std::string pid = "process " + std::to_string(::getpid());
  return where.empty() ? pid : where + ", " + pid;
}

void write_text(int fd, const std::string& text) {
  // A later start reads whatever is there; a torn text only words the message less well.
  if (::ftruncate(fd, 0) != 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

DataFolderLock::~DataFolderLock() {
  ::close(fd_);
}

void DataFolderLock::describe(const std::string& where) {
  write_text(fd_, with_pid(where));
}

std::unique_ptr<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir, std::string& holder,
                                                 std::string& fault) {
  std::string path = (data_dir / "vellora.lock").native();
  auto refuse = [&](const std::string& what) {
    fault = "its lock file " + path + " " + what;
    return nullptr;
  };
  // Never followed out of the folder, and never a pipe or device that opening would wait on:
  // anything but a plain file can't be trusted to keep a second program out.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A data folder that can't be written may still hold its lock file: it still locks, and the
    // catalogue then says what can't be written.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) {
    int code = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("is a link, not a file");
    if (code == EISDIR) return refuse("is a folder, not a file");
    return refuse("can't be opened: " + std::string(std::strerror(code)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse(S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a plain file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code != EWOULDBLOCK) {
      ::close(fd);
      return refuse("can't be locked: " + std::string(std::strerror(code)));
    }
    char text[512];
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string("another process, starting");
    ::close(fd);
    return nullptr;
  }
  auto lock = std::make_unique<DataFolderLock>(fd);
  lock->describe("");
  return lock;
}

}  // namespace vellora
