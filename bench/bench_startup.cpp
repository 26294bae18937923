// Start-up of the program as a script, a browser test or a headless machine meets it, beside a
// trivial process start (`/bin/true`) in the same run:
// - `vellora --version`;
// - serve mode with an empty library, from the start of the process to the first `app_info`
//   answer, with the CPU time the process has spent by then;
// - the same with a catalogue of 110,000 real-shaped sessions (generated once beside this program
//   and kept), against the empty library's start;
// - the shared libraries serve mode maps, against those the desktop program needs.
// Each figure is the median of several starts.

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

#include "bench/process_stats.h"
#include "bench/serve_process.h"
#include "bench/session_library.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/search_index.h"
#include "core/library/scan.h"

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

// A serve-mode start on `home` to its first app_info answer: the wall time, and the CPU the
// process spent by then.
std::pair<double, double> time_serve_start(const fs::path& home, size_t* libraries = nullptr) {
  auto start = Clock::now();
  bench::ServeProcess server;
  bench::start_serve(server, home);
  bench::InvokeConnection connection(server.port, server.key);
  std::string reply;
  if (connection.post("app_info", "{}", reply) != 200) {
    std::fprintf(stderr, "app_info failed: %s\n", reply.c_str());
    std::exit(1);
  }
  double wall = seconds_since(start);
  double cpu = bench::cpu_seconds(server.pid);
  if (libraries) *libraries = mapped_libraries(server.pid);
  return {wall, cpu};
}

// A home whose data folder holds a catalogue of the library, scanned as the program would.
void catalogue_library(const fs::path& home, const fs::path& library) {
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::create_directories(data);
  vellora::Connection db = vellora::open_catalogue(data / "index.sqlite");
  vellora::insert_root(db, library.string(), "index");
  vellora::scan_root(db, library, 1);
  vellora::wait_for_search_index_refresher(std::chrono::minutes(10));
}

}  // namespace

int main() {
  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
  fs::path work = fs::temp_directory_path() / ("vellora-bench-startup-" + std::to_string(getpid()));
  fs::create_directories(work);

  constexpr int kLibrarySessions = 110000;
  fs::path library = bench::programs_folder() / "restart-library";
  bench::ensure_session_library(library, kLibrarySessions);
  fs::path full_home = work / "home-library";
  catalogue_library(full_home, library);

  std::vector<double> trivial, version, serve, serve_cpu, full, full_cpu;
  size_t libraries = 0;
  for (int run = 0; run < kRuns; ++run) {
    trivial.push_back(bench::time_process({"/bin/true"}));
    version.push_back(bench::time_process({(bin / "vellora").string(), "--version"}));
    // A fresh data folder each time: the start that creates the catalogue.
    fs::path home = work / ("home-" + std::to_string(run));
    fs::create_directories(home);
    auto [wall, cpu] = time_serve_start(home, &libraries);
    serve.push_back(wall);
    serve_cpu.push_back(cpu);
    // Then a start that finds the large catalogue, in turn with the empty one, so both meet the
    // same load.
    auto [full_wall, full_spent] = time_serve_start(full_home);
    full.push_back(full_wall);
    full_cpu.push_back(full_spent);
  }
  double t = median(trivial), v = median(version), s = median(serve);
  std::printf("trivial process start (/bin/true): %.2f ms\n", t * 1e3);
  std::printf("vellora --version: %.1f ms (%.1fx the trivial start)\n", v * 1e3, v / t);
  std::printf(
      "serve mode, empty library, start to the first app_info answer: %.1f ms (%.0fx the trivial start; "
      "aim <= 300 ms), %.1f ms of CPU by then\n",
      s * 1e3, s / t, median(serve_cpu) * 1e3);
  double f = median(full);
  std::printf(
      "serve mode, catalogue of %d sessions, start to the first app_info answer: %.1f ms (%.2fx the empty "
      "library's; aim <= 1.3x and <= 300 ms), %.1f ms of CPU by then\n",
      kLibrarySessions, f * 1e3, f / s, median(full_cpu) * 1e3);
  std::printf("shared objects mapped by serve mode: %zu; the desktop program needs %zu\n", libraries,
              needed_libraries(bin / "vellora-desktop"));
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
