#include "core/journal/unfinished.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "platform/trash.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderName = "unfinished";
constexpr std::string_view kRecordExtension = ".write";
// Record kinds; each record is its kind and its fields, every one ended by a NUL byte, so any
// path can be written and a record cut short by a crash is recognised and ignored.
constexpr std::string_view kTemporaries = "temporaries";
constexpr std::string_view kRunFolder = "run-folder";

Error system_error_text(int code) {
  return Error(std::system_category().message(code));
}

void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool is_hex_tag(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True for "." + anything + "." + tag + ".part", and for that followed by "." and the six
// characters a zip library's temporary file adds.
bool is_temporary_of(std::string_view name, std::string_view tag) {
  if (name.size() < 2 || name.front() != '.') return false;
  std::string suffix = "." + std::string(tag) + ".part";
  if (name.ends_with(suffix)) return name.size() > suffix.size() + 1;
  if (name.size() < suffix.size() + 7) return false;
  std::string_view head = name.substr(0, name.size() - 7);
  return head.ends_with(suffix) && name[name.size() - 7] == '.' && head.size() > suffix.size() + 1;
}

void clear_temporaries(const fs::path& folder, std::string_view tag) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_temporary_of(name, tag)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) {
      log_line("couldn't remove the leftover " + path_text(it->path()) + ": " +
               std::system_category().message(errno));
    }
  }
}

bool recorded_delivery_folder(Connection& db, const fs::path& folder) {
  auto select = db.prepare("SELECT 1 FROM deliveries WHERE folder = ?1 LIMIT 1");
  select.bind(1, path_text(folder));
  return select.step();
}

void clear_run_folder(const fs::path& folder, Connection& db) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  try {
    if (recorded_delivery_folder(db, folder)) return;
  } catch (const std::exception& e) {
    // Without the catalogue's word the folder may be a finished delivery's: keep it.
    log_error("checking the leftover " + path_text(folder), e);
    return;
  }
  try {
    send_to_trash(folder);
  } catch (const std::exception&) {
    // A volume without a Trash: the folder holds only what the dead run wrote.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) log_line("couldn't remove the leftover " + path_text(folder) + ": " + ec.message());
  }
}

// The NUL-ended fields of a record file; a last field without its NUL was cut short.
std::vector<std::string> fields_of(const std::string& bytes) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.emplace_back(bytes.substr(start, end - start));
  }
  return fields;
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > (std::size_t{1} << 20)) break;  // far beyond any record this writes
  }
  return bytes;
}

void clear_record(const std::string& bytes, Connection& db) {
  std::vector<std::string> fields = fields_of(bytes);
  for (std::size_t i = 0; i < fields.size();) {
    if (fields[i] == kTemporaries && i + 2 < fields.size()) {
      if (is_hex_tag(fields[i + 2])) clear_temporaries(fields[i + 1], fields[i + 2]);
      i += 3;
    } else if (fields[i] == kRunFolder && i + 1 < fields.size()) {
      clear_run_folder(fields[i + 1], db);
      i += 2;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::string temporary_name(const std::string& name, const std::string& tag) {
  // Room for the tag and ".part" within a file name's 255 bytes, cut between whole characters.
  std::size_t keep = std::min<std::size_t>(name.size(), 200);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + "." + tag + ".part";
}

UnfinishedWrite::UnfinishedWrite(const fs::path& data_dir) : tag_(random_hex(6)) {
  fs::path folder = data_dir / std::string(kFolderName);
  path_ = folder / (tag_ + std::string(kRecordExtension));
  with_context("creating " + path_text(path_), [&] {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error(ec.message());
    // Locked under a name the start-up pass ignores, then moved into place, so that pass never
    // sees the record unlocked.
    fs::path staging = folder / ("." + tag_ + ".staging");
    fd_ = ::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw system_error_text(errno);
    if (::flock(fd_, LOCK_EX) != 0 || ::rename(staging.c_str(), path_.c_str()) != 0) {
      int code = errno;
      ::unlink(staging.c_str());
      ::close(fd_);
      fd_ = -1;
      throw system_error_text(code);
    }
    flush_folder(folder);
  });
}

UnfinishedWrite::~UnfinishedWrite() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

void UnfinishedWrite::append(std::string_view record) {
  // Written and flushed before the write it announces starts, so a crash can't come first.
  with_context("writing " + path_text(path_), [&] {
    try {
      write_all(fd_, record);
    } catch (const std::system_error& e) {
      throw Error(e.code().message());
    }
    if (::fdatasync(fd_) != 0) throw system_error_text(errno);
  });
}

void UnfinishedWrite::add_temporaries(const fs::path& folder) {
  std::string record;
  for (std::string_view field :
       {std::string_view(kTemporaries), std::string_view(folder.native()), std::string_view(tag_)}) {
    record.append(field);
    record.push_back('\0');
  }
  append(record);
}

void UnfinishedWrite::add_run_folder(const fs::path& folder) {
  std::string record;
  record.append(kRunFolder);
  record.push_back('\0');
  record.append(folder.native());
  record.push_back('\0');
  append(record);
}

void clear_unfinished_writes(const fs::path& data_dir, Connection& db) {
  fs::path folder = data_dir / std::string(kFolderName);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.starts_with('.')) {
      // A staging file is locked until renamed; an unlocked one was left by a crash between the two.
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
      if (fd >= 0) ::close(fd);
      continue;
    }
    if (!name.ends_with(kRecordExtension)) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // a live write holds it
      continue;
    }
    clear_record(read_all(fd), db);
    ::unlink(path.c_str());
    ::close(fd);
  }
}

}  // namespace vellora
