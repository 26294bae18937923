// Scanning a generated library of 10,000 sessions in 2,000 projects among 200,000
// files: the first full scan and a rescan of the unchanged tree, each as a ratio to
// `find` walking the same tree in the same run; and the time from saving a session
// to its row in the catalogue through the folder watcher and the watch loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/sessions.h"
#include "core/library/scan.h"
#include "core/library/watch_loop.h"
#include "core/records/project_meta.h"
#include "platform/folder_watcher.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 100;
constexpr int kProjectsPerClient = 20;  // 2,000 projects
constexpr int kSessionsPerProject = 5;  // 10,000 sessions
constexpr int kFilesPerProject = 100;   // 200,000 files, sessions and records included

void touch(const fs::path& path, std::string_view bytes = {}) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each project: its record, five sessions in unit folders, audio takes in a folder the
// scan walks, media and peaks in folders it skips, and bounces. Files are empty but for
// the sessions; the walk, not the reading, is what is measured.
size_t generate(const fs::path& root) {
  size_t files = 0;
  for (int c = 0; c < kClients; ++c) {
    fs::path client = root / ("Client " + std::to_string(c));
    for (int p = 0; p < kProjectsPerClient; ++p) {
      fs::path project = client / ("Project " + std::to_string(p));
      ProjectMeta meta;
      meta.id = uuid_v4();
      meta.name = "Project " + std::to_string(p);
      meta.client = "Client " + std::to_string(c);
      meta.sessions_folder = "Sessions";
      fs::create_directories(project / ".vellora");
      touch(project / ".vellora" / "project.json", project_meta_pretty(meta));
      files += 1;
      int left = kFilesPerProject - 1;
      for (int s = 0; s < kSessionsPerProject; ++s, --left) {
        fs::path unit = project / "Sessions" / ("0" + std::to_string(s + 1) + " Song");
        fs::create_directories(unit);
        touch(unit / ("Song_v" + std::to_string(s + 1) + ".rpp"), "<REAPER_PROJECT 0.1\n>\n");
        ++files;
      }
      const char* folders[] = {"Audio", "Audio Files", "Media", "Bounces"};
      for (auto* f : folders) fs::create_directories(project / f);
      for (int i = 0; left > 0; ++i, --left) {
        touch(project / folders[i % 4] / ("take " + std::to_string(i) + ".wav"));
        ++files;
      }
    }
  }
  return files;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_find(const fs::path& root) {
  std::string command = "find '" + root.string() + "' > /dev/null";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  return seconds_since(start);
}

}  // namespace

// With a folder argument the generated library is kept there and reused by later runs.
int main(int argc, char** argv) {
  bool keep = argc > 1;
  fs::path base = keep ? fs::path(argv[1]) : fs::temp_directory_path() / ("vellora-bench-scan-" + uuid_v4());
  fs::path root = base / "Library";
  if (!keep || !fs::exists(root)) {
    fs::create_directories(root);
    std::printf("generating the library in %s ...\n", root.c_str());
    size_t files = generate(root);
    std::printf("%zu files, %d projects, %d sessions\n", files, kClients * kProjectsPerClient,
                kClients * kProjectsPerClient * kSessionsPerProject);
  }
  fs::remove(base / "index.sqlite");
  fs::remove(base / "index.sqlite-wal");
  fs::remove(base / "index.sqlite-shm");

  // Each figure is the best of three runs, so another process's burst does not decide it.
  fs::path db_path = base / "index.sqlite";
  time_find(root);  // the first walk warms the caches for both contenders
  double find_best = 1e9, first_best = 1e9, again_best = 1e9;
  ScanSummary first, again;
  for (int run = 0; run < 3; ++run) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    Connection fresh = open_catalogue(db_path);
    insert_root(fresh, root.string(), "library");
    find_best = std::min(find_best, time_find(root));
    auto start = Clock::now();
    first = scan_root(fresh, root, unix_now());
    first_best = std::min(first_best, seconds_since(start));
  }
  Connection db = open_catalogue(db_path);
  for (int run = 0; run < 3; ++run) {
    find_best = std::min(find_best, time_find(root));
    auto start = Clock::now();
    again = scan_root(db, root, unix_now() + 1 + run);
    again_best = std::min(again_best, seconds_since(start));
  }

  std::printf("find:        %.3f s\n", find_best);
  std::printf("first scan:  %.3f s (%u projects, %u sessions)  ratio to find %.2f\n", first_best,
              first.projects, first.sessions, first_best / find_best);
  std::printf("rescan:      %.3f s (%u sessions, %u pruned)  ratio to find %.2f\n", again_best,
              again.sessions, again.pruned, again_best / find_best);

  // The watch loop's latency, from writing a session to its row.
  auto channel = std::make_shared<WatchChannel>();
  auto watcher = std::make_unique<FolderWatcher>(channel);
  auto start = Clock::now();
  watcher->watch(root);
  std::printf("watching %zu folders took %.3f s\n", watcher->watched_folders(), seconds_since(start));
  WatchLoopOptions options;
  options.db_path = db_path;
  std::thread loop([&] { watch_loop(*channel, options); });
  std::vector<double> latencies;
  for (int i = 0; i < 5; ++i) {
    fs::path session = root / "Client 7" / "Project 3" / "Sessions" / ("Saved " + std::to_string(i) + ".rpp");
    auto written = Clock::now();
    touch(session, "<REAPER_PROJECT 0.1\n>\n");
    while (!get_session(db, path_text(session))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    latencies.push_back(seconds_since(written));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("saved session to catalogue row: median %.0f ms (min %.0f, max %.0f; quiet window 700 ms)\n",
              latencies[2] * 1000, latencies.front() * 1000, latencies.back() * 1000);
  watcher.reset();
  loop.join();

  for (int i = 0; i < 5; ++i)
    fs::remove(root / "Client 7" / "Project 3" / "Sessions" / ("Saved " + std::to_string(i) + ".rpp"));
  std::error_code ignored;
  if (!keep) fs::remove_all(base, ignored);
  return 0;
}
