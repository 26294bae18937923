#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace vellora {
namespace {

// Reads up to `size` bytes of a small file; -1 when it cannot be opened or read.
ssize_t read_small(const std::string& path, char* buffer, size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

bool parse_pid(const char* text, pid_t& out) {
  size_t length = std::strlen(text);
  if (length == 0) return false;
  auto [end, ec] = std::from_chars(text, text + length, out);
  return ec == std::errc() && end == text + length && out > 0;
}

bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

}  // namespace

ProcessTable::ProcessTable(std::filesystem::path proc_root, uid_t owner)
    : root_(std::move(proc_root)), owner_(owner) {
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks > 0) ticks_per_second_ = ticks;
  char buffer[8192];
  ssize_t n = read_small((root_ / "stat").string(), buffer, sizeof buffer - 1);
  if (n > 0) {
    std::string_view text(buffer, static_cast<size_t>(n));
    size_t at = text.find("\nbtime ");
    if (at != std::string_view::npos) {
      std::string_view rest = text.substr(at + 7);
      std::from_chars(rest.data(), rest.data() + rest.size(), boot_time_);
    }
  }
}

bool ProcessTable::read_process(pid_t pid, ProcessInfo& out) const {
  std::string folder = root_.string() + "/" + std::to_string(pid);
  // The kernel gives a process's folder the process's user; one stat, no file to open.
  struct stat owner_info {};
  if (::stat(folder.c_str(), &owner_info) != 0 || owner_info.st_uid != owner_) return false;
  char buffer[1024];
  ssize_t n = read_small(folder + "/stat", buffer, sizeof buffer);
  if (n <= 0) return false;
  std::string_view stat(buffer, static_cast<size_t>(n));
  // "pid (name) state ...": the name may hold blanks and parentheses, so it ends at the last ")".
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.pid = pid;
  out.name.assign(stat.substr(open + 1, close - open - 1));
  // The start time is the 22nd field; the state, the 3rd, follows the name.
  std::string_view rest = stat.substr(close + 1);
  int field = 2;
  size_t at = 0;
  uint64_t ticks = 0;
  while (at < rest.size() && field < 22) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    ++field;
    if (field == 22) std::from_chars(rest.data() + at, rest.data() + end, ticks);
    at = end;
  }
  out.started = boot_time_ + static_cast<int64_t>(ticks / static_cast<uint64_t>(ticks_per_second_));
  out.program.clear();
  if (out.name.size() >= 15 || ends_with_exe(out.name)) {
    char command[4096];
    ssize_t length = read_small(folder + "/cmdline", command, sizeof command);
    if (length > 0) {
      std::string_view first(command, strnlen(command, static_cast<size_t>(length)));
      size_t slash = first.find_last_of("/\\");
      if (slash != std::string_view::npos) first = first.substr(slash + 1);
      out.program.assign(first);
    }
  }
  return true;
}

void ProcessTable::refresh() {
  std::unordered_map<pid_t, ProcessInfo> fresh;
  fresh.reserve(processes_.size() + 64);
  DIR* dir = ::opendir(root_.c_str());
  if (!dir) {
    processes_.clear();
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (!parse_pid(entry->d_name, pid)) continue;
    ProcessInfo info;
    if (read_process(pid, info)) fresh.emplace(pid, std::move(info));
  }
  ::closedir(dir);
  processes_ = std::move(fresh);
}

bool ProcessTable::refresh_one(pid_t pid) {
  ProcessInfo info;
  if (!read_process(pid, info)) {
    processes_.erase(pid);
    return false;
  }
  processes_[pid] = std::move(info);
  return true;
}

const ProcessInfo* ProcessTable::find(pid_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

}  // namespace vellora
