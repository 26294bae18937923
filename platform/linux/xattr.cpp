#include "platform/xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vellora {
namespace {

[[noreturn]] void throw_errno() {
  throw std::system_error(errno, std::generic_category());
}

}  // namespace

std::vector<std::string> list_xattrs(const std::filesystem::path& path) {
  std::string buffer;
  // The list can grow between the size query and the read: retry until it fits.
  for (;;) {
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) throw_errno();
    buffer.resize(static_cast<size_t>(size));
    if (size == 0) break;
    ssize_t got = ::llistxattr(path.c_str(), buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) throw_errno();
  }
  std::vector<std::string> names;
  size_t start = 0;
  while (start < buffer.size()) {
    size_t end = buffer.find('\0', start);
    if (end == std::string::npos) end = buffer.size();
    if (end > start) names.emplace_back(buffer, start, end - start);
    start = end + 1;
  }
  return names;
}

std::optional<std::string> read_xattr(const std::filesystem::path& path, std::string_view name) {
  std::string key(name);
  std::string value;
  for (;;) {
    ssize_t size = ::lgetxattr(path.c_str(), key.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) return std::nullopt;
      throw_errno();
    }
    value.resize(static_cast<size_t>(size));
    if (size == 0) return value;
    ssize_t got = ::lgetxattr(path.c_str(), key.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno == ENODATA) return std::nullopt;
    if (errno != ERANGE) throw_errno();
  }
}

void write_xattr(const std::filesystem::path& path, std::string_view name, std::string_view value) {
  std::string key(name);
  if (::lsetxattr(path.c_str(), key.c_str(), value.data(), value.size(), 0) != 0) throw_errno();
}

bool remove_xattr(const std::filesystem::path& path, std::string_view name) {
  std::string key(name);
  if (::lremovexattr(path.c_str(), key.c_str()) == 0) return true;
  if (errno == ENODATA) return false;
  throw_errno();
}

}  // namespace vellora
