#include "core/journal/content_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/file_descriptor.h"

namespace vellora {

void ContentHash::update(std::string_view bytes) {
  uint64_t h = hash_;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  hash_ = h;
}

uint64_t content_hash(std::string_view bytes) {
  ContentHash hash;
  hash.update(bytes);
  return hash.value();
}

std::string content_hash_text(uint64_t hash) {
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<size_t>(i)] = "0123456789abcdef"[hash & 15];
    hash >>= 4;
  }
  return text;
}

uint64_t content_hash_of_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno();
  ContentHash hash;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category());
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return hash.value();
}

}  // namespace vellora
