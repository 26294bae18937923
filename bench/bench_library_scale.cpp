// The library at real sizes, through serve mode and in process, each figure beside its
// reference from the same run:
// - a first scan and a rescan of 100,000 sessions in 100,000 files, against `find` and against
//   `find` printing each file's size and time, which reads every file's status as a scan must
//   (a scan lists and looks at the files; it reads no session's contents);
// - the worst wait of `app_info`, called every 10 ms, while `add_root` adds a large library
//   (200,000 files; 1,000,000 with --huge) and while it is scanned and watched;
// - adding a one-file folder while that library is watched, against `find` on the folder;
// - start-up to serving with those roots, against an empty catalogue;
// - the server's resident memory once the scans are over, against the empty server's;
// - for scale, storing the first scan's rows alone through SQLite's own calls, with no walk:
//   into the catalogue's session table and into a table with no index at all;
// - restarts with 110,000 real-shaped sessions catalogued (REAPER, Live and Ardour sessions in
//   projects, generated once beside this program and kept): the CPU the server spends in its
//   first 90 s and its resident memory once idle, against the first scan of that library in
//   the same run (from adding the root until the server is idle again) and the memory right
//   after it; with the CPU of each thread, by name. VELLORA_BENCH_RESTART_SECONDS sets another
//   window than 90 s, for shorter runs while working on it.
// Usage: bench_library_scale [--huge] [--keep FOLDER] [--scan-only | --restart-only]
// (--scan-only stops after the scan and rescan, for profiling them; --restart-only runs the
// restarts alone.)

#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_stats.h"
#include "bench/serve_process.h"
#include "bench/session_library.h"
#include "core/base/clock.h"
#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/search_index.h"
#include "core/library/scan.h"
#include "core/records/project_meta.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void touch(const fs::path& path, std::string_view bytes = {}) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `find` over the tree; with `status`, printing each entry's size and time as well.
double time_find(const fs::path& root, bool status = false) {
  std::string command =
      "find '" + root.string() + "'" + (status ? " -printf '%s %T@\\n'" : "") + " > /dev/null";
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  return seconds_since(start);
}

// Seconds to store the rows of `generate_sessions` in one transaction of a new catalogue
// through SQLite's own calls, one statement prepared once, with the scan's settings: into the
// catalogue's session table (`table` "sessions": its indexes and search trigger) or into a
// table with no index ("bare").
double store_rows_alone(const fs::path& db_path, const fs::path& root, int sessions, const char* table) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  Connection db = open_catalogue(db_path);
  db.execute_batch(
      "CREATE TABLE bare (path TEXT, daw TEXT, name TEXT, base_name TEXT, version INTEGER, dir TEXT, "
      "size INTEGER, modified INTEGER, project_id TEXT, unit_folder TEXT, seen INTEGER);"
      "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; PRAGMA temp_store = MEMORY; "
      "PRAGMA cache_size = -32768;");
  sqlite3* handle = db.handle();
  std::string sql =
      std::string("INSERT INTO ") + table +
      " (path, daw, name, base_name, version, dir, size, modified, project_id, unit_folder, seen) "
      "VALUES (?1, 'reaper', ?2, ?3, NULL, ?4, 22, ?5, NULL, NULL, 1)";
  int64_t now = unix_now();
  auto start = Clock::now();
  sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(handle, sql.c_str(), -1, &insert, nullptr);
  for (int i = 0; i < sessions; ++i) {
    std::string dir = (root / ("Folder " + std::to_string(i / 100))).string();
    std::string base = "Song " + std::to_string(i % 100);
    std::string name = base + ".rpp";
    std::string path = dir + "/" + name;
    sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, base.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, dir.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, now);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::fprintf(stderr, "storing rows failed: %s\n", sqlite3_errmsg(handle));
      std::exit(1);
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  return seconds_since(start);
}

// 100 files per folder, every one a session.
void generate_sessions(const fs::path& root, int sessions) {
  for (int i = 0; i < sessions; ++i) {
    fs::path folder = root / ("Folder " + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    touch(folder / ("Song " + std::to_string(i % 100) + ".rpp"), "<REAPER_PROJECT 0.1\n>\n");
  }
}

// Projects of 100 files each: five sessions, takes in a folder the scan walks, and media,
// packages and version control folders it skips.
size_t generate_library(const fs::path& root, size_t files) {
  size_t made = 0;
  for (int p = 0; made < files; ++p) {
    fs::path project = root / ("Client " + std::to_string(p / 50)) / ("Project " + std::to_string(p));
    ProjectMeta meta;
    meta.id = uuid_v4();
    meta.name = "Project " + std::to_string(p);
    meta.sessions_folder = "Sessions";
    fs::create_directories(project / ".vellora");
    touch(project / ".vellora" / "project.json", project_meta_pretty(meta));
    ++made;
    for (int s = 0; s < 5; ++s) {
      fs::path unit = project / "Sessions" / std::string("0").append(std::to_string(s + 1)).append(" Song");
      fs::create_directories(unit);
      touch(unit / ("Song_v1.rpp"), "<REAPER_PROJECT 0.1\n>\n");
      ++made;
    }
    const char* folders[] = {
        "Audio",           "Media",          "node_modules/pkg/lib", "node_modules/other/lib",
        ".git/objects/ab", ".git/objects/cd"};
    for (auto* f : folders) fs::create_directories(project / f);
    for (int i = 0; i < 94; ++i, ++made) {
      const char* folder = i < 30 ? folders[0] : folders[1 + (i % 5)];
      touch(project / folder / ("file " + std::to_string(i) + ".wav"));
    }
  }
  return made;
}

// The events of a serve-mode server, read on a thread of their own.
class EventReader {
 public:
  EventReader(int port, const std::string& key) {
    thread_ = std::thread([this, port, key] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(3600, 0);
      httplib::Headers headers{{"X-Vellora-Key", key}};
      std::string pending;
      client.Get("/events?window=main", headers, [&](const char* data, size_t length) {
        pending.append(data, length);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (line.rfind("event: ", 0) == 0) {
            std::lock_guard lock(mutex_);
            names_.push_back(line.substr(7));
            changed_.notify_all();
          }
        }
        return !stop_.load();
      });
    });
  }
  ~EventReader() {
    stop_ = true;
    thread_.detach();  // ends with the server's stream
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(names_.begin(), names_.end(), name));
  }
  // Waits until `name` was seen `times` times in all.
  void wait_for(const std::string& name, size_t times) {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return static_cast<size_t>(std::count(names_.begin(), names_.end(), name)) >= times; });
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::atomic<bool> stop_ = false;
};

struct Server {
  bench::ServeProcess process;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers headers;
  double start_seconds = 0;

  explicit Server(const fs::path& home) {
    auto start = Clock::now();
    bench::start_serve(process, home);
    start_seconds = seconds_since(start);
    client = std::make_unique<httplib::Client>("127.0.0.1", process.port);
    client->set_tcp_nodelay(true);
    client->set_keep_alive(true);
    client->set_read_timeout(600, 0);
    headers = {{"X-Vellora-Key", process.key}};
  }

  // Calls a command; exits the benchmark when it fails.
  double call(const char* command, const std::string& body) {
    auto start = Clock::now();
    auto res = client->Post(std::string("/invoke/") + command, headers, body, "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "%s failed: %s\n", command, res ? res->body.c_str() : "no reply");
      std::exit(1);
    }
    return seconds_since(start);
  }

  long rss_kib() const { return bench::rss_kib(process.pid); }

  // The median of `count` samples of the resident memory, `pause` apart: it moves while the
  // kernel reclaims pages.
  long median_rss_kib(int count, std::chrono::milliseconds pause) const {
    std::vector<long> samples;
    for (int i = 0; i < count; ++i) {
      samples.push_back(rss_kib());
      std::this_thread::sleep_for(pause);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  }
};

// Calls app_info every 10 ms on a connection of its own until stopped; keeps the worst wait.
class LatencyProbe {
 public:
  explicit LatencyProbe(const Server& server) {
    thread_ = std::thread([this, port = server.process.port, headers = server.headers] {
      httplib::Client client("127.0.0.1", port);
      client.set_tcp_nodelay(true);
      client.set_keep_alive(true);
      client.set_read_timeout(600, 0);
      while (!stop_.load()) {
        auto start = Clock::now();
        auto res = client.Post("/invoke/app_info", headers, "{}", "application/json");
        double took = seconds_since(start);
        if (res && res->status == 200) {
          worst_ = std::max(worst_.load(), took);
          ++calls_;
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10));
      }
    });
  }
  // Stops the probe; the worst wait in seconds.
  double stop() {
    stop_ = true;
    thread_.join();
    return worst_.load();
  }
  int calls() const { return calls_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<double> worst_ = 0;
  std::atomic<int> calls_ = 0;
};

std::string root_body(const fs::path& path) {
  return "{\"path\":\"" + path.string() + "\",\"kind\":\"index\"}";
}

// The library view of an open window: it loads the roots, the projects and the DAW counts when
// it opens and again on every "index-changed", each on a connection of its own as a browser's
// parallel requests go.
class LibraryView {
 public:
  explicit LibraryView(const Server& server) : events_(server.process.port, server.process.key) {
    for (const char* command : {"list_roots", "list_projects", "daw_catalog"}) {
      loaders_.emplace_back([this, command, port = server.process.port, key = server.process.key] {
        size_t loaded = 0;
        std::string reply;
        while (true) {
          size_t wanted;
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || wanted_ > loaded; });
            if (stop_) return;
            wanted = wanted_;
          }
          // A connection of its own each time: the server closes one left idle for a few seconds.
          bench::InvokeConnection connection(port, key);
          if (connection.post(command, "{}", reply) != 200) std::fprintf(stderr, "%s failed\n", command);
          loaded = wanted;
        }
      });
    }
    watcher_ = std::thread([this] {
      size_t seen = 0;
      while (!stop_watching_.load()) {
        size_t now = events_.count("index-changed");
        if (now > seen) {
          seen = now;
          reload();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    reload();
  }
  ~LibraryView() {
    stop_watching_ = true;
    watcher_.join();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& loader : loaders_) loader.join();
  }
  EventReader& events() { return events_; }

 private:
  void reload() {
    {
      std::lock_guard lock(mutex_);
      ++wanted_;
    }
    changed_.notify_all();
  }

  EventReader events_;
  std::vector<std::thread> loaders_;
  std::thread watcher_;
  std::atomic<bool> stop_watching_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t wanted_ = 0;
  bool stop_ = false;
};

// Seconds of the restart window: VELLORA_BENCH_RESTART_SECONDS, else 90.
double restart_window_seconds() {
  const char* text = std::getenv("VELLORA_BENCH_RESTART_SECONDS");
  if (text == nullptr || *text == '\0') return 90;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  return end != text && seconds > 0 ? seconds : 90;
}

// Waits until the server has spent less than 20 ms of CPU in a second; gives up after `limit`
// seconds.
void wait_until_idle(const Server& server, double limit = 600) {
  auto start = Clock::now();
  double before = bench::cpu_seconds(server.process.pid);
  while (seconds_since(start) < limit) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double now = bench::cpu_seconds(server.process.pid);
    if (now - before < 0.02) return;
    before = now;
  }
}

// A server's restart: CPU in the window from its start, what each thread spent, and the resident
// memory once idle after it.
struct RestartFigures {
  double cpu = 0;
  std::string threads;
  long idle_rss = 0;
};

RestartFigures measure_restart(const fs::path& home, double window) {
  auto started = Clock::now();
  Server server(home);
  bench::ThreadSampler threads(server.process.pid);
  LibraryView view(server);
  std::this_thread::sleep_until(
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window)));
  RestartFigures figures;
  figures.cpu = bench::cpu_seconds(server.process.pid);
  figures.threads = bench::thread_cpu_text({}, threads.by_name());
  wait_until_idle(server);
  figures.idle_rss = server.median_rss_kib(7, std::chrono::milliseconds(300));
  return figures;
}

// The restart benchmark over a library of `sessions` real-shaped sessions, with the library view
// open throughout, as a producer's window is.
void bench_restart(const fs::path& base, int sessions) {
  fs::path library = bench::programs_folder() / "restart-library";
  auto start = Clock::now();
  bench::ensure_session_library(library, sessions);
  std::printf("library of %d real-shaped sessions ready in %.1f s (%s)\n", sessions, seconds_since(start),
              library.c_str());
  double window = restart_window_seconds();
  fs::path home = base / "restart-home";
  fs::remove_all(home);
  fs::create_directories(home);

  // The first scan: the library added to a server with an empty catalogue once its start-up
  // passes are over, measured from the call until the server is idle again.
  double first_cpu = 0, first_seconds = 0;
  long first_rss = 0;
  std::string first_threads;
  {
    Server server(home);
    bench::ThreadSampler threads(server.process.pid);
    LibraryView view(server);
    EventReader& events = view.events();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto before_threads = threads.by_name();
    double before = bench::cpu_seconds(server.process.pid);
    auto t = Clock::now();
    server.call("add_root", root_body(library));
    events.wait_for("root-scanned", 1);
    wait_until_idle(server);
    first_seconds = seconds_since(t);
    first_cpu = bench::cpu_seconds(server.process.pid) - before;
    first_threads = bench::thread_cpu_text(before_threads, threads.by_name());
    first_rss = server.median_rss_kib(7, std::chrono::milliseconds(300));
  }
  std::printf("first scan of the library: %.1f s of CPU over %.1f s (%s); idle after it %.1f MiB\n",
              first_cpu, first_seconds, first_threads.c_str(), first_rss / 1024.0);
  auto report = [&](const char* label, const RestartFigures& f) {
    std::printf(
        "%s: %.1f s of CPU in the first %.0f s, %.2fx the first scan's (%s); idle %.1f MiB, %.2fx the idle "
        "after the first scan (aim <= 1.5x)\n",
        label, f.cpu, window, f.cpu / first_cpu, f.threads.c_str(), f.idle_rss / 1024.0,
        static_cast<double>(f.idle_rss) / static_cast<double>(first_rss));
  };
  // The first restart reads every session for the media index, which the first run never did.
  report("first restart, media index built", measure_restart(home, window));
  report("restart", measure_restart(home, window));
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  bool huge = false;
  bool scan_only = false;
  bool restart_only = false;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--huge") {
      huge = true;
    } else if (arg == "--scan-only") {
      scan_only = true;
    } else if (arg == "--restart-only") {
      restart_only = true;
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_library_scale [--huge] [--keep FOLDER] [--scan-only | --restart-only]\n");
      return 2;
    }
  }
  size_t library_files = huge ? 1000000 : 200000;
  constexpr int kSessions = 100000;
  fs::path base = keep ? *keep : fs::temp_directory_path() / ("vellora-bench-scale-" + uuid_v4());
  fs::path sessions_root = base / "Sessions";
  fs::path library_root = base / (huge ? "Library 1M" : "Library");
  fs::path one_file = base / "One";
  constexpr int kRestartSessions = 110000;
  if (restart_only) {
    fs::create_directories(base);
    bench_restart(base, kRestartSessions);
    if (!keep) fs::remove_all(base);
    return 0;
  }
  auto start = Clock::now();
  if (!fs::exists(sessions_root)) {
    fs::create_directories(sessions_root);
    generate_sessions(sessions_root, kSessions);
  }
  if (!fs::exists(library_root)) {
    fs::create_directories(library_root);
    generate_library(library_root, library_files);
  }
  fs::create_directories(one_file);
  touch(one_file / "Only.rpp", "<REAPER_PROJECT 0.1\n>\n");
  std::printf("trees ready in %.1f s: %d sessions in %d files; a library of %zu files\n",
              seconds_since(start), kSessions, kSessions, library_files);

  // ---- Scan and rescan, best of three each ----
  {
    fs::path db_path = base / "scan.sqlite";
    time_find(sessions_root);
    double find_best = 1e9, stat_best = 1e9, first_best = 1e9, again_best = 1e9, index_best = 1e9;
    for (int run = 0; run < 3; ++run) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
      Connection db = open_catalogue(db_path);
      insert_root(db, sessions_root.string(), "index");
      find_best = std::min(find_best, time_find(sessions_root));
      stat_best = std::min(stat_best, time_find(sessions_root, true));
      auto t = Clock::now();
      scan_root(db, sessions_root, unix_now());
      first_best = std::min(first_best, seconds_since(t));
      // The scan's rows go into the search index in the background once it has ended.
      t = Clock::now();
      wait_for_search_index_refresher(std::chrono::minutes(10));
      index_best = std::min(index_best, seconds_since(t));
    }
    Connection db = open_catalogue(db_path);
    for (int run = 0; run < 3; ++run) {
      find_best = std::min(find_best, time_find(sessions_root));
      stat_best = std::min(stat_best, time_find(sessions_root, true));
      auto t = Clock::now();
      scan_root(db, sessions_root, unix_now() + 1 + run);
      again_best = std::min(again_best, seconds_since(t));
    }
    std::printf("find over %d files:        %.3f s; with each file's size and time %.3f s\n", kSessions,
                find_best, stat_best);
    std::printf(
        "first scan, %d sessions: %.3f s  ratio to find %.1fx (aim <= 4x), to find with status %.1fx\n",
        kSessions, first_best, first_best / find_best, first_best / stat_best);
    std::printf("  then the search index in the background: %.3f s more\n", index_best);
    std::printf(
        "rescan, unchanged:           %.3f s  ratio to find %.1fx (aim <= 2x), to find with status %.1fx\n",
        again_best, again_best / find_best, again_best / stat_best);
    double catalogue_rows = 1e9, bare_rows = 1e9;
    for (int run = 0; run < 3; ++run) {
      catalogue_rows =
          std::min(catalogue_rows, store_rows_alone(db_path, sessions_root, kSessions, "sessions"));
      bare_rows = std::min(bare_rows, store_rows_alone(db_path, sessions_root, kSessions, "bare"));
    }
    std::printf(
        "  for scale, storing those %d rows alone through SQLite, no walk: %.3f s (%.1fx find); into a table "
        "with no index %.3f s (%.1fx find)\n",
        kSessions, catalogue_rows, catalogue_rows / find_best, bare_rows, bare_rows / find_best);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  }

  if (scan_only) {
    if (!keep) fs::remove_all(base);
    return 0;
  }

  // ---- Serve mode ----
  fs::path home = base / "home";
  fs::remove_all(home);
  fs::create_directories(home);
  double empty_start = 1e9;
  long empty_rss = 0;
  for (int run = 0; run < 3; ++run) {
    Server server(home);
    empty_start = std::min(empty_start, server.start_seconds);
    server.call("app_info", "{}");
    empty_rss = server.rss_kib();
  }
  {
    Server server(home);
    EventReader events(server.process.port, server.process.key);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.call("app_info", "{}");

    // A large library added: the probe runs through the reply, the scan and the watcher set-up.
    LatencyProbe probe(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double add_large = server.call("add_root", root_body(library_root));
    events.wait_for("root-scanned", 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double worst = probe.stop();
    std::printf(
        "add_root of %zu files: reply %.1f ms; app_info's worst wait during add, scan and watch %.1f ms "
        "over %d calls (aim < 50 ms)\n",
        library_files, add_large * 1e3, worst * 1e3, probe.calls());

    // A one-file folder added while the large library is watched.
    time_find(one_file);
    double find_one = 1e9;
    for (int i = 0; i < 5; ++i) find_one = std::min(find_one, time_find(one_file));
    LatencyProbe probe_one(server);
    double add_one = server.call("add_root", root_body(one_file));
    events.wait_for("root-scanned", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double worst_one = probe_one.stop();
    std::printf(
        "add_root of a one-file folder beside it: reply %.1f ms, app_info's worst wait %.1f ms; "
        "find on it %.1f ms (aim < 50 ms)\n",
        add_one * 1e3, worst_one * 1e3, find_one * 1e3);

    // The 100,000 sessions too, for the memory after scanning 110,000.
    server.call("add_root", root_body(sessions_root));
    events.wait_for("root-scanned", 3);
    // Settled: the search index is filled in the background after a scan.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long rss = server.median_rss_kib(7, std::chrono::milliseconds(500));
    std::printf(
        "resident memory once idle after the scans (median of 7 samples): %.1f MiB; empty server %.1f MiB\n",
        rss / 1024.0, empty_rss / 1024.0);
  }
  double full_start = 1e9;
  for (int run = 0; run < 3; ++run) {
    Server server(home);
    full_start = std::min(full_start, server.start_seconds);
  }
  std::printf("start-up to serving with those roots: %.3f s; empty catalogue %.3f s (aim < 0.5 s)\n",
              full_start, empty_start);
  {
    // Idle after starting with those roots, once the start-up passes over the catalogue (the
    // rescans, and the media of every session 8 s after start) are over.
    Server server(home);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    std::printf("resident memory idle after a start with those roots, past the start-up passes: %.1f MiB\n",
                server.median_rss_kib(5, std::chrono::milliseconds(300)) / 1024.0);
  }

  bench_restart(base, kRestartSessions);

  std::error_code ignored;
  if (keep) {
    fs::remove_all(home, ignored);
  } else {
    fs::remove_all(base, ignored);
  }
  return 0;
}
