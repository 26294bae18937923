#include "platform/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

std::unique_ptr<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir, std::string& holder) {
  std::string path = (data_dir / "vellora.lock").native();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // No lock file can be made (a read-only folder): the catalogue will say what is wrong.
    return std::make_unique<DataFolderLock>(-1);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code != EWOULDBLOCK) return std::make_unique<DataFolderLock>(fd);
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
