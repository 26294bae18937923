#include "core/base/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "platform/xattr.h"

namespace vellora {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

UserFolders home_dir() {
  UserFolders folders;
  folders.home = env_path("HOME");
  if (!folders.home) folders.home = env_path("USERPROFILE");
  folders.app_data = env_path("APPDATA");
  folders.local_app_data = env_path("LOCALAPPDATA");
  return folders;
}

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  // The last component that names something: trailing separators and "." components are
  // skipped, except a "." that is the whole path.
  std::string last;
  bool found = false;
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty()) continue;  // trailing separator
    if (text == "/") {
      last = text;
      found = true;
      continue;
    }
    if (text == "." && found) continue;
    last = text;
    found = true;
  }
  if (!found || last == "/" || last == "." || last == "..") return std::nullopt;
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = to_valid_utf8(std::string_view(last).substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

uint64_t file_modified_secs(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace vellora

namespace vellora {
namespace {

[[noreturn]] void throw_errno() {
  throw std::system_error(errno, std::generic_category());
}

// Flushes a folder's entries (a rename inside it) to disk. File systems that cannot flush a
// folder answer EINVAL; the rename itself has already happened, so nothing is reported.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void carry_attributes(const std::filesystem::path& target, int fd) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return;
  (void)::fchmod(fd, info.st_mode & 07777);
  std::vector<std::string> names;
  try {
    names = list_xattrs(target);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& name : names) {
    try {
      auto value = read_xattr(target, name);
      if (value) (void)::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0);
    } catch (const std::exception&) {
      // One attribute that can't be read is left behind; the others still come along.
    }
  }
}

void write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

std::string random_hex(size_t bytes) {
  std::string out;
  for (auto b : random_bytes(bytes)) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // Hidden and ending in ".tmp", so folder watchers treat it as noise; the name part is cut so
  // the whole stays within the usual 255-byte limit.
  std::string name = path.filename().native().substr(0, 200);

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = folder / ("." + name + "." + random_hex(6) + ".tmp");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) throw_errno();
  }

  try {
    write_all(fd, bytes);
    carry_attributes(path, fd);
    if (::fsync(fd) != 0) throw_errno();
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw_errno();
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw_errno();
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  flush_folder(folder);
}

void check_name_length(std::string_view file_name) {
  constexpr std::size_t kNameMax = 255;
  if (file_name.size() > kNameMax) throw Error("That name is too long");
}

std::string sanitize_file_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (char32_t c : utf8_decode(name)) {
    switch (c) {
      case U'"':
      case U'*':
      case U'/':
      case U':':
      case U'<':
      case U'>':
      case U'?':
      case U'\\':
      case U'|':
        replaced += '-';
        continue;
      default:
        break;
    }
    if (c <= 31 || (c >= 127 && c <= 159)) {
      replaced += ' ';
      continue;
    }
    utf8_append(replaced, c);
  }
  std::string cut = trim(replaced);
  while (!cut.empty() && cut.back() == '.') cut.pop_back();
  cut = trim(cut);
  if (cut.empty()) return "Untitled";

  // `cut` starts with no white space, so trimming the part before its first dot cuts its end only.
  std::string head = trim(std::string_view(cut).substr(0, cut.find('.')));
  std::string upper = head;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  bool reserved = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                  (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                   upper[3] >= '1' && upper[3] <= '9');
  return reserved ? cut + "_" : cut;
}

std::string sanitize_visible_name(std::string_view name) {
  std::string clean = sanitize_file_name(name);
  // Dropping the dots can uncover white space, more dots, a reserved device name or nothing at
  // all, so the rest is sanitised again until it starts with something else.
  while (clean.starts_with('.')) clean = sanitize_file_name(std::string_view(clean).substr(1));
  return clean;
}

namespace {

// The walk of make_folder_below and check_folder_below; without `create` it stops at the first
// missing folder.
std::filesystem::path walk_folders_below(const std::filesystem::path& base,
                                         const std::filesystem::path& relative, bool create) {
  namespace fs = std::filesystem;
  fs::path inner = relative.lexically_normal();
  if (inner == ".") inner.clear();
  if (inner.is_absolute() || (!inner.empty() && *inner.begin() == "..")) {
    throw Error(path_text(base / relative) + " isn't inside " + path_text(base));
  }
  int fd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error("opening " + path_text(base), Error(std::system_category().message(errno)));
  fs::path at = base;
  try {
    for (const auto& part : inner) {
      if (part.empty()) continue;  // a trailing separator
      at /= part;
      int next = -1;
      for (int attempt = 0; next < 0; ++attempt) {
        next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) break;
        int error = errno;
        if (error == ENOENT && !create) {
          ::close(fd);
          return inner.empty() ? base : base / inner;
        }
        if (error == ENOENT && attempt < 4) {
          // Made here, or by someone else at the same moment: either way opened again.
          if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST)
            throw Error("creating " + path_text(at), Error(std::system_category().message(errno)));
          continue;
        }
        struct stat info {};
        if (::fstatat(fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(info.st_mode)) throw Error(path_text(at) + " is a link, not a folder");
          if (!S_ISDIR(info.st_mode)) throw Error(path_text(at) + " isn't a folder");
        }
        throw Error("opening " + path_text(at), Error(std::system_category().message(error)));
      }
      ::close(fd);
      fd = next;
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return inner.empty() ? base : base / inner;
}

}  // namespace

std::filesystem::path make_folder_below(const std::filesystem::path& base,
                                        const std::filesystem::path& relative) {
  return walk_folders_below(base, relative, true);
}

std::filesystem::path check_folder_below(const std::filesystem::path& base,
                                         const std::filesystem::path& relative) {
  return walk_folders_below(base, relative, false);
}

VersionSplit split_version_suffix(std::string_view stem) {
  auto whole = [&] { return VersionSplit{trim(stem), std::nullopt}; };
  const auto* s = reinterpret_cast<const uint8_t*>(stem.data());
  int32_t end = static_cast<int32_t>(stem.size());

  // One to four decimal digits (any script's) end the stem.
  int32_t digits_start = end;
  int digit_count = 0;
  bool ascii_digits = true;
  while (digits_start > 0) {
    int32_t previous = digits_start;
    UChar32 c;
    U8_PREV(s, 0, previous, c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) break;
    ascii_digits = ascii_digits && c >= '0' && c <= '9';
    digits_start = previous;
    ++digit_count;
  }
  if (digit_count < 1 || digit_count > 4) return whole();
  // Then the letter v, and before it at least one separator.
  int32_t v = digits_start - 1;
  if (v < 1 || (stem[v] != 'v' && stem[v] != 'V')) return whole();
  int32_t base_end = v;
  auto separator = [](char c) { return c == ' ' || c == '_' || c == '-' || c == '.'; };
  while (base_end > 0 && separator(stem[base_end - 1])) --base_end;
  if (base_end == v) return whole();
  // The base is any text but a line feed, as short as possible: it ends where the run of
  // separators starts.
  std::string_view base = stem.substr(0, static_cast<size_t>(base_end));
  if (base.find('\n') != std::string_view::npos) return whole();
  std::string trimmed = trim(base);
  if (trimmed.empty()) return whole();
  std::optional<uint32_t> version;
  if (ascii_digits) {
    uint32_t n = 0;
    for (char c : stem.substr(static_cast<size_t>(digits_start))) n = n * 10 + static_cast<uint32_t>(c - '0');
    version = n;
  }
  return {std::move(trimmed), version};
}

void copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto status = fs::symlink_status(source, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    throw Error("reading " + source.string(), std::system_error(ec));
  }
  if (status.type() == fs::file_type::directory) {
    fs::create_directories(destination, ec);
    if (ec) throw std::system_error(ec);
    fs::directory_iterator it(source, ec);
    if (ec) throw std::system_error(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      auto entry_name = it->path().filename();
      copy_tree(source / entry_name, destination / entry_name);
    }
    if (ec) throw std::system_error(ec);
    return;
  }
  if (status.type() == fs::file_type::symlink) {
    auto target = fs::read_symlink(source, ec);
    if (ec) throw std::system_error(ec);
    fs::create_symlink(target, destination, ec);
    if (ec) throw Error("copying the link " + source.string(), std::system_error(ec));
    return;
  }
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) throw Error("copying " + source.string(), std::system_error(ec));
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0) {
    struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    (void)::utimensat(AT_FDCWD, destination.c_str(), times, 0);
  }
}

}  // namespace vellora
