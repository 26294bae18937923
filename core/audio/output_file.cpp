/*
 * Writes a file under a temporary name and gives it its final one only after its bytes are
 * flushed. The constructor opens the temporary file, `write` appends at a position of its own, and
 * `read_at` and `write_at` work at given offsets without moving that position. `commit` ends the
 * object's use: it gives up the descriptor, so nothing can be read or written afterwards.
 */
#include "core/audio/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {

namespace {

// Every failure names the file, so a full disk or a refused folder says where.
[[noreturn]] void fail(const std::filesystem::path& target, int code) {
  throw Error("writing " + path_text(target), Error(std::system_category().message(code)));
}

void flush_fd(int fd, const std::filesystem::path& target) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) fail(target, errno);
  }
}

void flush_folder(const std::filesystem::path& folder, const std::filesystem::path& target) {
  // A target without a folder part lies in the working directory, hence the ".".
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(target, errno);
  int result;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // Kept because `close` may overwrite `errno`.
  int saved = errno;
  ::close(fd);
  if (result != 0) fail(target, saved);
}

}  // namespace

std::filesystem::path OutputFile::partial_path(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  // `mix.wav` becomes `mix.partial` in the same folder, so both names are on one file system, as
  // `rename` requires.
  partial.replace_extension(".partial");
  return partial;
}

OutputFile::OutputFile(const std::filesystem::path& target) : target_(target) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw Error("writing " + path_text(target), Error(ec.message()));
  }
  written_ = partial_path(target);
  // Truncating drops what an abandoned write left behind; read access is there for `read_at`.
  fd_ = ::open(written_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(target, errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(const void* bytes, std::size_t size) {
  write_at(position_, bytes, size);
  // Moves on only after the whole write has succeeded.
  position_ += size;
}

void OutputFile::write_at(uint64_t offset, const void* bytes, std::size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    // `pwrite` may take fewer bytes than asked, so the loop goes on with the rest.
    ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(target_, errno);
    }
    p += n;
    offset += uint64_t(n);
    size -= std::size_t(n);
    // The size is the furthest byte written, so patching a header leaves it unchanged.
    if (offset > size_) size_ = offset;
  }
}

void OutputFile::read_at(uint64_t offset, void* bytes, std::size_t size) {
  char* p = static_cast<char*>(bytes);
  while (size > 0) {
    ssize_t n = ::pread(fd_, p, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(target_, errno);
    }
    if (n == 0) throw Error("the file ended before the bytes to read");
    p += n;
    offset += uint64_t(n);
    size -= std::size_t(n);
  }
}

void OutputFile::commit() {
  // The data must reach the device before the rename, or a crash could leave the final name on
  // incomplete contents.
  flush_fd(fd_, target_);
  if (::rename(written_.c_str(), target_.c_str()) != 0) fail(target_, errno);
  int fd = fd_;
  // Cleared before closing, so the destructor can't close the descriptor a second time if an error
  // is thrown. On Linux an interrupted `close` has still released it, which is why EINTR is
  // neither retried nor reported.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail(target_, errno);
  // Linux has no full-flush control: the rename is made durable by flushing the folder.
  flush_folder(target_.parent_path(), target_);
}

void write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace vellora
