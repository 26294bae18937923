// Rescanning an unchanged library of 60,000 sessions in 600 folders, every file a session: the
// shape where looking at each file is most of the work, as a ratio to `find` walking the same
// tree (and to `find` printing each file's size and time, which reads every file's status as a
// rescan must), each pair timed back to back. Reports the median and the spread of the ratios
// over the runs, so a burst of another process's work shows as spread instead of moving the
// figure.
// Usage: bench_rescan [--keep FOLDER] [--runs N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/library/scan.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 600;
constexpr int kSessionsPerFolder = 100;  // 60,000 sessions

void generate(const fs::path& root) {
  const std::string bytes = "<REAPER_PROJECT 0.1 \"7.0/linux-x86_64\" 1700000000\n  TEMPO 120 4 4\n>\n";
  for (int f = 0; f < kFolders; ++f) {
    fs::path folder = root / ("Sessions " + std::to_string(f));
    fs::create_directories(folder);
    for (int s = 0; s < kSessionsPerFolder; ++s) {
      std::ofstream out(
          folder / ("Song " + std::to_string(s / 10) + "_v" + std::to_string(s % 10 + 1) + ".rpp"),
          std::ios::binary);
      out << bytes;
    }
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_find(const fs::path& root, bool status) {
  std::string command =
      "find '" + root.string() + "'" + (status ? " -printf '%s %T@\\n'" : "") + " > /dev/null";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_ratios(const char* against, const std::vector<double>& ratios) {
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("rescan / %-17s median %.2fx  (%.2f-%.2fx over %zu runs)\n", against, median(ratios), *low,
              *high, ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base;
  int runs = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--keep") base = argv[i + 1];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  bool keep = !base.empty();
  if (!keep) base = fs::temp_directory_path() / ("vellora-bench-rescan-" + uuid_v4());
  fs::path root = base / "Library";
  if (!fs::exists(root)) {
    std::printf("generating %d sessions in %d folders in %s ...\n", kFolders * kSessionsPerFolder, kFolders,
                root.c_str());
    generate(root);
  }
  fs::path db_path = base / "rescan.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);

  Connection db = open_catalogue(db_path);
  insert_root(db, root.string(), "library");
  time_find(root, true);  // warms the caches for every contender
  ScanSummary first = scan_root(db, root, unix_now());
  std::printf("first scan: %u sessions\n", first.sessions);

  std::vector<double> to_find, to_find_status, rescans;
  ScanSummary again;
  for (int run = 0; run < runs; ++run) {
    double find = time_find(root, false);
    double find_status = time_find(root, true);
    auto start = Clock::now();
    again = scan_root(db, root, unix_now() + 1 + run);
    double rescan = seconds_since(start);
    rescans.push_back(rescan);
    to_find.push_back(rescan / find);
    to_find_status.push_back(rescan / find_status);
  }
  std::printf("rescan, unchanged: median %.3f s (%u sessions, %u pruned)\n", median(rescans), again.sessions,
              again.pruned);
  print_ratios("find", to_find);
  print_ratios("find with status", to_find_status);

  std::error_code ignored;
  if (!keep) fs::remove_all(base, ignored);
  return 0;
}
