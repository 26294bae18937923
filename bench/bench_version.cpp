// `vellora --version` beside `sqlite3 --version` (a small program that prints its version and
// loads its own library to do so) and a bare process start (`/bin/true`), interleaved in one
// run; each figure is the median of many starts. Aim: at most 2x sqlite3.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_stats.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 101;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  fs::path vellora = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "vellora";
  const char* sqlite = "/usr/bin/sqlite3";
  if (!fs::exists(sqlite)) {
    std::printf("sqlite3 is not installed (apt-get install sqlite3): no reference to measure against\n");
    return 0;
  }
  std::vector<double> ours, reference, trivial;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(bench::time_process({vellora.string(), "--version"}));
    reference.push_back(bench::time_process({sqlite, "--version"}));
    trivial.push_back(bench::time_process({"/bin/true"}));
  }
  double v = median(ours), r = median(reference), t = median(trivial);
  std::printf("vellora --version: %.2f ms; sqlite3 --version: %.2f ms; ratio %.2fx (aim <= 2x)\n", v * 1e3,
              r * 1e3, v / r);
  std::printf("bare process start (/bin/true): %.2f ms; vellora --version is %.2fx that\n", t * 1e3, v / t);
  return 0;
}
