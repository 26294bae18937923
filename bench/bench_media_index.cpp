// The media index over generated REAPER projects and Ableton Live sets: the cold build (every
// session read) and the warm refresh when nothing changed (one status call per session), each as
// a ratio to reading the same files bare in the same run, and a restart that finds the index
// the run before kept in its file; the file's size against the same lists kept whole as text,
// as the index kept them before; then, in a process of its own, the library scanned into a
// catalogue and the start-up pass run into a new file, against a bare read of the same sessions
// and against the process's peak memory after the scan; and the peak memory of an index
// holding many media keys. The cold build and the bare read are each timed three times and the
// best is compared (a cold build each time: a new, empty index); the process's first cold build,
// which also pays the program's own first use of its code and memory, is shown beside it.
// The library is song-shaped as a producer's is: each song saved in four versions in its
// folder, its takes in the song's "Audio Files" folder named by track and take as a DAW names
// recordings (a version records one take more than the one before), every other item from a
// shared sample pack, and Live sets with their recordings and imported loops in the set's
// project folder. Default sizes are small;
// `--full` runs 10,000 REAPER projects, 1,000 Live sets and a million media keys; `--huge` the
// same with 100,000 REAPER projects and 10,000 Live sets, a library's scale. The index
// looks at sessions on up to three threads beside the one writing it, as the cores the process
// may use allow; the bare read uses one. Asserts nothing.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/cores.h"
#include "core/base/random.h"
#include "core/base/sqlite.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/library/scan.h"
#include "core/media/media_index.h"
#include "support/gzip.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;
using vellora::test::gzip_bytes;

namespace {

constexpr int kSharedPool = 2000;
constexpr int kLinesPerProject = 20;
constexpr int kRefsPerSet = 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Version `version` (0-3) of song `song`: half its items are the song's takes, named as a DAW
// names recordings (by track and take, so the same names recur from song to song), each version
// recording one more than the one before; half are hits from the shared pack.
std::string reaper_project(int song, int version) {
  std::string text = "<REAPER_PROJECT 0.1 \"7.0/linux-x86_64\"\n  RECORD_PATH \"Audio Files\" \"\"\n";
  for (int n = 0; n < kLinesPerProject; ++n) {
    text += "  <ITEM\n    POSITION " + std::to_string(n) + "\n    <SOURCE WAVE\n";
    if (n % 2 == 0) {
      text += "      FILE \"/Samples/Shared/hit " + std::to_string((song * 7 + n) % kSharedPool) + ".wav\"\n";
    } else {
      int take = n / 2 + version;
      text += "      FILE \"Audio Files/Audio " + std::to_string(n / 2 % 5 + 1) + "_" +
              (take < 10 ? "0" : "") + std::to_string(take) + ".wav\" 1\n";
    }
    text += "    >\n  >\n";
  }
  return text + ">\n";
}

std::string live_set(int i, const fs::path& project) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><Ableton><LiveSet><Tracks>)";
  for (int n = 0; n < kRefsPerSet; ++n) {
    std::string file = n % 2 == 0 ? "Recorded/" + std::to_string(n + 1) + "-Audio.wav"
                                  : "Imported/Loop " + std::to_string((i + n) % 50) + ".wav";
    xml += R"(<AudioTrack Id=")" + std::to_string(n) +
           R"("><DeviceChain><Sample><SampleRef><FileRef><Path Value=")" + project.string() + "/Samples/" +
           file + R"("/></FileRef></SampleRef></Sample></DeviceChain></AudioTrack>)";
  }
  return gzip_bytes(xml + "</Tracks></LiveSet></Ableton>");
}

double read_all_bare(const std::vector<fs::path>& files) {
  auto start = Clock::now();
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  for (const auto& file : files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
  }
  std::fprintf(stderr, "%s", total == 0 ? "nothing read\n" : "");
  return ms_since(start);
}

// A store's bytes on disk, its write-ahead log included.
uintmax_t bytes_on_disk(const fs::path& file) {
  uintmax_t total = 0;
  std::error_code ec;
  for (const char* suffix : {"", "-wal"}) {
    auto size = fs::file_size(file.native() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The start-up pass as the application runs it, in a process of its own so that its peak is
// this work's alone: the library under `base` scanned into a new catalogue, then the pass
// into a new index file. Prints the sessions, the peak after the scan, the peak after the pass
// (KiB), the pass and the best of two bare reads of the catalogued sessions (ms).
int startup_pass_child(const fs::path& base) {
  fs::path db_path = base / "pass-catalogue.sqlite";
  std::vector<fs::path> sessions;
  {
    Connection db = open_catalogue(db_path);
    insert_root(db, base.string(), "index");
    scan_root(db, base, unix_now());
    sessions = catalogued_session_paths(db);
  }
  long after_scan_kb = peak_rss_kb();
  double bare_ms = read_all_bare(sessions);
  std::mutex lock;
  MediaIndex index(base / "pass-index.sqlite");
  auto start = Clock::now();
  media_index_pass(db_path, lock, index);
  double pass_ms = ms_since(start);
  long after_pass_kb = peak_rss_kb();
  bare_ms = std::min(bare_ms, read_all_bare(sessions));
  std::printf("%zu %ld %ld %f %f\n", sessions.size(), after_scan_kb, after_pass_kb, pass_ms, bare_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--startup-pass") == 0) return startup_pass_child(argv[2]);
  bool huge = argc > 1 && std::strcmp(argv[1], "--huge") == 0;
  bool full = huge || (argc > 1 && std::strcmp(argv[1], "--full") == 0);
  int projects = huge ? 100000 : full ? 10000 : 1000;
  int sets = huge ? 10000 : full ? 1000 : 100;
  int keys_wanted = full ? 1000000 : 100000;

  std::string tag;
  for (auto b : random_bytes(4)) tag += "0123456789abcdef"[b & 15];
  fs::path base = fs::temp_directory_path() / ("vellora-bench-media-" + tag);
  std::vector<fs::path> sessions;
  for (int i = 0; i < projects; ++i) {
    int song = i / 4;
    std::string name = std::string("Song").append(std::to_string(song));
    fs::path path = base / "Projects" / std::string("P").append(std::to_string(song / 100)) / name /
                    (name + "_v" + std::to_string(i % 4 + 1) + ".rpp");
    write(path, reaper_project(song, i % 4));
    sessions.push_back(path);
  }
  for (int i = 0; i < sets; ++i) {
    fs::path path =
        base / "Live" / ("Set" + std::to_string(i) + " Project") / ("Set" + std::to_string(i) + ".als");
    write(path, live_set(i, path.parent_path()));
    sessions.push_back(path);
  }

  double bare_ms = 1e30;
  double cold_ms = 1e30;
  double first_cold_ms = 0;
  MediaIndex index;
  MediaUsers users;
  for (int round = 0; round < 3; ++round) {
    bare_ms = std::min(bare_ms, read_all_bare(sessions));
    MediaIndex fresh;
    auto start = Clock::now();
    users = scan_session_media(round == 2 ? index : fresh, sessions);
    double took = ms_since(start);
    if (round == 0) first_cold_ms = took;
    cold_ms = std::min(cold_ms, took);
  }
  auto start = Clock::now();
  users = scan_session_media(index, sessions);
  double warm_ms = ms_since(start);
  std::printf("media index, %d REAPER projects + %d Live sets (%zu media keys; %u cores to use)\n", projects,
              sets, users.users.size(), usable_cores());
  std::printf("  bare read of the files: %8.1f ms\n", bare_ms);
  std::printf("  cold build:             %8.1f ms  (%.2fx bare read; the process's first %.1f ms, %.2fx)\n",
              cold_ms, cold_ms / bare_ms, first_cold_ms, first_cold_ms / bare_ms);
  std::printf("  warm refresh, no change:%8.1f ms  (%.2fx bare read) [load %s]\n", warm_ms, warm_ms / bare_ms,
              load_average().c_str());

  // A restart: the index kept in its file by the run before, read by a new one. Only the
  // sessions that changed are read again, so it costs what the warm refresh costs.
  fs::path file = base / "media-index.sqlite";
  {
    MediaIndex first(file);
    (void)scan_session_media(first, sessions);
  }
  start = Clock::now();
  {
    MediaIndex next(file);
    users = scan_session_media(next, sessions);
  }
  double restart_ms = ms_since(start);
  std::printf("  restart, index in its file:%6.1f ms  (%.2fx bare read, %.2fx the cold build)\n", restart_ms,
              restart_ms / bare_ms, restart_ms / cold_ms);

  fs::path first_file = base / "first-pass.sqlite";
  {
    MediaIndex first(first_file);
    (void)scan_session_media(first, sessions);
  }

  // The file's size against the same lists kept whole, one row of text per session, as the
  // index kept them before paths were numbered.
  fs::path whole = base / "whole-lists.sqlite";
  {
    Connection db(whole, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.execute_batch(
        "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; CREATE TABLE media (key TEXT PRIMARY KEY, "
        "stamp INTEGER NOT NULL, size INTEGER NOT NULL, readable INTEGER NOT NULL, paths BLOB NOT NULL) "
        "WITHOUT ROWID; BEGIN");
    MediaIndex kept(first_file);
    auto add = db.prepare("INSERT OR REPLACE INTO media VALUES (?1, ?2, ?3, ?4, ?5)");
    for (const auto& session : sessions) {
      auto entry = media_index_entry(kept, session);
      if (!entry) continue;
      std::string paths;
      if (entry->media) {
        for (const auto& path : *entry->media) paths += path.native() + '\0';
      }
      add.reset();
      add.bind_all(session.native(), static_cast<int64_t>(entry->stamp), static_cast<int64_t>(entry->size),
                   entry->media ? 1 : 0);
      add.bind_blob(5, paths);
      add.run();
    }
    db.execute_batch("COMMIT");
  }
  double numbered_mb = static_cast<double>(bytes_on_disk(first_file)) / 1e6;
  double whole_mb = static_cast<double>(bytes_on_disk(whole)) / 1e6;
  std::printf("  on disk: %.2f MB; the same lists kept whole %.2f MB; %.1f%% (aim <= 10%%)\n", numbered_mb,
              whole_mb, 100.0 * numbered_mb / whole_mb);

  // The start-up pass after a first scan, in a process of its own.
  {
    std::string command =
        "'" + fs::read_symlink("/proc/self/exe").string() + "' --startup-pass '" + base.string() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    size_t count = 0;
    long scan_kb = 0, pass_kb = 0;
    double pass_ms = 0, pass_bare_ms = 0;
    bool read = child && std::fscanf(child, "%zu %ld %ld %lf %lf", &count, &scan_kb, &pass_kb, &pass_ms,
                                     &pass_bare_ms) == 5;
    if (child) ::pclose(child);
    if (read) {
      std::printf(
          "  start-up pass after a first scan of %zu sessions, into a new file: %.1f ms (%.2fx a bare read "
          "of "
          "them, %.1f ms; aim <= 3x) [load %s]\n",
          count, pass_ms, pass_ms / pass_bare_ms, pass_bare_ms, load_average().c_str());
      std::printf("  peak memory during it %.1f MB, after the scan %.1f MB: %.2fx (aim <= 1.5x)\n",
                  pass_kb / 1024.0, scan_kb / 1024.0,
                  static_cast<double>(pass_kb) / static_cast<double>(scan_kb));
    } else {
      std::printf("  the start-up pass could not be measured: its process gave no figures\n");
    }
  }

  // Many distinct keys: projects of 1,000 unique FILE lines each.
  index.clear();
  users = MediaUsers{};
  std::vector<fs::path> big;
  constexpr int kLines = 1000;
  for (int i = 0; i * kLines < keys_wanted; ++i) {
    fs::path path = base / "Big" / ("Song" + std::to_string(i)) / "Song.rpp";
    std::string text = "<REAPER_PROJECT\n";
    for (int n = 0; n < kLines; ++n) text += "  FILE Media/take" + std::to_string(n) + ".wav\n";
    write(path, text + ">\n");
    big.push_back(path);
  }
  long before_kb = peak_rss_kb();
  MediaIndex big_index;
  MediaUsers big_users = scan_session_media(big_index, big);
  long after_kb = peak_rss_kb();
  std::printf("  %zu media keys: peak memory %.1f MB above the run's earlier peak (%.0f bytes a key)\n",
              big_users.users.size(), (after_kb - before_kb) / 1024.0,
              (after_kb - before_kb) * 1024.0 / static_cast<double>(big_users.users.size()));

  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
