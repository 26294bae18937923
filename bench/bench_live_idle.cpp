// Idle cost of following the DAWs, with none running: the process-list walk of the live status
// thread at 300 and 3,000 processes against reading the same files with a bare loop, and the
// whole program's CPU use and "live-changed" events over one quiet minute after start-up.
//
//   bench_live_idle [seconds]   (default 60)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_list.h"
#include "proc_walk.h"
#include "serve_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads to end of file without asking for the size, because files under /proc report a size of
// zero. A file that can't be opened gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A process folder of `count` processes, each with the stat line of this process.
fs::path fake_proc(const fs::path& root, int count) {
  fs::path folder = root / ("proc" + std::to_string(count));
  fs::create_directories(folder);
  std::ofstream(folder / "stat") << slurp("/proc/stat");
  std::string stat = slurp("/proc/self/stat");
  // The first space comes right after the process id, so the tail keeps the name and all later
  // fields. Each fake process then puts its own id in front: a count of 300 gives ids 1000 to
  // 1299.
  std::string tail = stat.substr(stat.find(' '));
  for (int pid = 1000; pid < 1000 + count; ++pid) {
    fs::create_directories(folder / std::to_string(pid));
    std::ofstream(folder / std::to_string(pid) / "stat") << pid << tail;
  }
  return folder;
}

using bench::bare_walk;
using bench::median;
using bench::time_ms;

void walk(const fs::path& root, const char* label) {
  vellora::ProcessTable table(root);
  std::vector<double> ours, bare;
  // Both walks run in turn within one loop, so a change in the machine's load falls on both sides
  // of the ratio. The table is kept between rounds, so later refreshes start from one already
  // filled.
  for (int i = 0; i < 31; ++i) {
    ours.push_back(time_ms([&] { table.refresh(); }));
    bare.push_back(time_ms([&] { bare_walk(root); }));
  }
  std::printf("process walk, %s (%zu processes): %.3f ms; bare reads of the same files %.3f ms; ratio %.2f\n",
              label, table.processes().size(), median(ours), median(bare), median(ours) / median(bare));
}

double cpu_seconds(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself contain spaces or parentheses, so the fields are counted
  // from the last ')'. Skipping two characters lands on field 3, which is why the loop starts at
  // 3. The process must still exist: with empty text, substr throws.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Fields 14 and 15 are user and system time in clock ticks: 250 and 50 ticks at 100 per second
  // make 3.0 seconds.
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Opens the main window's event stream; the socket, or -1.
int open_events(const bench::ServeProcess& server) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  std::string request = "GET /events?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                        "\r\nX-Vellora-Key: " + server.key + "\r\nAccept: text/event-stream\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a SIGPIPE
  // that would end the bench. The response headers stay unread here and pass through count_events,
  // which finds no event in them.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Counts "live-changed" events arriving on `fd` until `until`.
int count_events(int fd, Clock::time_point until, std::string& pending) {
  int count = 0;
  char buffer[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    int left =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    // The wait is at least 1 ms: the remaining time can round down to 0 or turn negative, and a
    // negative timeout would make poll wait without limit. A timeout or an interrupted wait goes
    // back to the deadline check.
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t at; (at = pending.find("event: live-changed")) != std::string::npos;) {
      ++count;
      // Dropping everything through the match's first letter keeps the same event from being found
      // twice, while any later one stays in the buffer.
      pending.erase(0, at + 1);
    }
    // An event name may be split between two reads, so the tail is kept. The marker is 19
    // characters long, so 64 bytes hold any unfinished piece, and the buffer can't grow over a
    // long run.
    if (pending.size() > 64) pending.erase(0, pending.size() - 64);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  fs::path root = fs::temp_directory_path() / ("vellora-bench-live-" + std::to_string(getpid()));
  fs::create_directories(root / "home");

  walk(fake_proc(root, 300), "300");
  walk(fake_proc(root, 3000), "3,000");
  walk("/proc", "this machine");

  bench::ServeProcess server;
  bench::start_serve(server, root / "home");
  int events = open_events(server);
  // Shared by both counting calls, so an event that straddles the end of start-up is still found,
  // and counts in the second.
  std::string pending;
  // Start-up passes (the rescan, the media pass at 8 s, the metadata pass at 12 s) settle first.
  int startup_events = count_events(events, Clock::now() + std::chrono::seconds(15), pending);
  double cpu_before = cpu_seconds(server.pid);
  auto start = Clock::now();
  int steady_events = count_events(events, start + std::chrono::seconds(seconds), pending);
  // Measured instead of taken from `seconds`, because counting stops early if the stream closes.
  // Both rates divide by it: 0.12 s of CPU over 60 s is 0.2 %, and 2 events in 30 s are 4.0 per
  // minute.
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = cpu_seconds(server.pid) - cpu_before;
  std::printf(
      "idle program, nothing running, over %.0f s after start-up: CPU %.3f s = %.3f %% of one core "
      "(aim < 0.3 %%)\n",
      wall, cpu, 100.0 * cpu / wall);
  std::printf("live-changed events: %d in the first 15 s, %.1f per minute at steady state (must be 0)\n",
              startup_events, steady_events * 60.0 / wall);
  close(events);
  // With an error code, a failed removal doesn't throw after the results are printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
