#include "core/audio/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/error.h"

namespace vellora {

namespace {

[[noreturn]] void fail_errno() {
  throw Error(std::system_category().message(errno));
}

void flush_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) fail_errno();
  }
}

void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_errno();
  int result;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (result != 0) fail_errno();
}

}  // namespace

std::filesystem::path OutputFile::partial_path(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  partial.replace_extension(".partial");
  return partial;
}

OutputFile::OutputFile(const std::filesystem::path& target, Mode mode) : target_(target), mode_(mode) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw Error(ec.message());
  }
  written_ = mode == Mode::Atomic ? partial_path(target) : target;
  fd_ = ::open(written_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    Error cause(std::system_category().message(errno));
    if (mode == Mode::Direct) throw cause;
    throw Error("writing " + target.string(), cause);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(const void* bytes, std::size_t size) {
  write_at(position_, bytes, size);
  position_ += size;
}

void OutputFile::write_at(uint64_t offset, const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    p += n;
    offset += uint64_t(n);
    size -= std::size_t(n);
    if (offset > size_) size_ = offset;
  }
}

void OutputFile::read_at(uint64_t offset, void* bytes, std::size_t size) {
  char* p = static_cast<char*>(bytes);
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    if (n == 0) throw Error("the file ended before the bytes to read");
    p += n;
    offset += uint64_t(n);
    size -= std::size_t(n);
  }
}

void OutputFile::commit() {
  if (mode_ == Mode::Atomic) {
    flush_fd(fd_);
    if (::rename(written_.c_str(), target_.c_str()) != 0) fail_errno();
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail_errno();
  // Linux has no full-flush control: the rename is made durable by flushing the folder.
  if (mode_ == Mode::Atomic) flush_folder(target_.parent_path());
}

void write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  OutputFile file(path, OutputFile::Mode::Atomic);
  file.write(bytes);
  file.commit();
}

}  // namespace vellora
