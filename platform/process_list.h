#pragma once
// The running-process list: names, ids and start times of this machine's processes.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellora {

// One running process.
struct ProcessInfo {
  pid_t pid = 0;
  // The kernel's short name (at most 15 bytes).
  std::string name;
  // The last component of the program's first argument, read only where the short name may be
  // cut off or names a Windows program ("Ableton Live 12 Suite.exe" under Wine); else empty.
  std::string program;
  // Unix seconds.
  int64_t started = 0;
};

// A table of one user's processes, refreshed on demand. Not shared between threads.
class ProcessTable {
 public:
  // `proc_root` is the process file system; tests and benchmarks pass a folder of their own.
  // Only processes whose entry there belongs to `owner` are listed: another user's DAW on the
  // same machine is not this user's to follow or drive.
  explicit ProcessTable(std::filesystem::path proc_root = "/proc", uid_t owner = ::getuid());

  // Reads every process afresh, dropping those that ended.
  void refresh();
  // Reads one process afresh; false when it is not running.
  bool refresh_one(pid_t pid);
  // The process with this id as last read, or null.
  const ProcessInfo* find(pid_t pid) const;
  const std::unordered_map<pid_t, ProcessInfo>& processes() const { return processes_; }

 private:
  bool read_process(pid_t pid, ProcessInfo& out) const;

  std::filesystem::path root_;
  uid_t owner_;
  int64_t boot_time_ = 0;
  long ticks_per_second_ = 100;
  std::unordered_map<pid_t, ProcessInfo> processes_;
};

}  // namespace vellora
