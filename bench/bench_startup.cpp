// Start-up of the program as a script, a browser test or a headless machine meets it, beside a
// trivial process start (`/bin/true`) in the same run:
// - `vellora --version`;
// - serve mode with an empty library, from the start of the process to the first `app_info`
//   answer, with the CPU time the process has spent by then;
// - the shared libraries serve mode maps, against those the desktop program needs.
// Each figure is the median of several starts.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/serve_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 9;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `argv` to its end with its output thrown away; returns the wall time.
double time_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return seconds_since(start);
}

// The user and system CPU time of a running process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The distinct shared objects a running process has mapped.
size_t mapped_libraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(in, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) objects.insert(path);
  }
  return objects.size();
}

// The shared objects the dynamic loader resolves for a program, as `ldd` lists them.
size_t needed_libraries(const fs::path& program) {
  std::string command = "ldd '" + program.string() + "' 2>/dev/null | grep -c '=>'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  size_t count = 0;
  if (std::fscanf(pipe, "%zu", &count) != 1) count = 0;
  pclose(pipe);
  return count;
}

}  // namespace

int main() {
  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
  fs::path work = fs::temp_directory_path() / ("vellora-bench-startup-" + std::to_string(getpid()));
  fs::create_directories(work);

  std::vector<double> trivial, version, serve, serve_cpu;
  size_t libraries = 0;
  for (int run = 0; run < kRuns; ++run) {
    trivial.push_back(time_process({"/bin/true"}));
    version.push_back(time_process({(bin / "vellora").string(), "--version"}));
    // A fresh data folder each time: the start that creates the catalogue.
    fs::path home = work / ("home-" + std::to_string(run));
    fs::create_directories(home);
    auto start = Clock::now();
    bench::ServeProcess server;
    bench::start_serve(server, home);
    bench::InvokeConnection connection(server.port, server.key);
    std::string reply;
    if (connection.post("app_info", "{}", reply) != 200) {
      std::fprintf(stderr, "app_info failed: %s\n", reply.c_str());
      return 1;
    }
    serve.push_back(seconds_since(start));
    serve_cpu.push_back(cpu_seconds(server.pid));
    libraries = mapped_libraries(server.pid);
  }
  double t = median(trivial), v = median(version), s = median(serve);
  std::printf("trivial process start (/bin/true): %.2f ms\n", t * 1e3);
  std::printf("vellora --version: %.1f ms (%.1fx the trivial start)\n", v * 1e3, v / t);
  std::printf(
      "serve mode, empty library, start to the first app_info answer: %.1f ms (%.0fx the trivial start; "
      "aim <= 300 ms), %.1f ms of CPU by then\n",
      s * 1e3, s / t, median(serve_cpu) * 1e3);
  std::printf("shared objects mapped by serve mode: %zu; the desktop program needs %zu\n", libraries,
              needed_libraries(bin / "vellora-desktop"));
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
