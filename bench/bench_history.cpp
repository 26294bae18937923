// Project backups and history snapshots on generated files.
//
//   first backup of a project   against `cp -a` of the same tree
//   rerun with nothing changed  against `find -newer` walking the same tree
//   a large session saved ten times: snapshot time against `cp` of the file, and the
//   memory the snapshots add (they compare and copy in chunks, never whole files)
//
// The file system is flushed, untimed, before each first backup and each copy it is compared
// with, so none of them pays for writing out what the others (or the generated tree) left.
//
// Default sizes keep `make bench` short; `--full` runs 20,000 files / 2 GB and a 200 MB
// session.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/random.h"
#include "core/history/history_snapshots.h"
#include "core/history/project_backup.h"
#include "core/records/folder_meta.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

double run_shell(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds_since(start);
}

// Writes out everything waiting to be written on the file system of `inside`, untimed.
void settle(const fs::path& inside) {
  if (std::system(("sync -f " + quoted(inside)).c_str()) != 0) std::fprintf(stderr, "sync -f failed\n");
}

// A project tree of `files` files spread over folders of 100, `bytes` in all: a few big
// audio files and many small ones, as a real project has.
void generate_project(const fs::path& root, int files, uint64_t bytes) {
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  uint64_t per_file = bytes / static_cast<uint64_t>(files);
  for (int i = 0; i < files; ++i) {
    fs::path folder = root / "Audio" / ("Take " + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream out(folder / ("clip " + std::to_string(i) + ".wav"), std::ios::binary);
    for (uint64_t left = per_file; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
}

// A project's first backup into `target`, against `cp -a` of the same tree into `base`/`copy`,
// and against the same copy made durable by hand: cp -a, then a flush of the whole file system.
// The page cache is warm for both, as the files were just written.
void first_backup_against_cp(const BackupProject& which, const fs::path& target, const fs::path& base,
                             const std::string& copy) {
  settle(base);
  auto start = Clock::now();
  BackupCounts copied = backup_to_target(which, target.string(), [](const BackupCounts&) {});
  double ours = seconds_since(start);
  settle(base);
  double cp = run_shell("cp -a " + quoted(which.folder) + " " + quoted(base / copy));
  settle(base);
  fs::path synced = base / (copy + "-synced");
  double cp_synced =
      run_shell("cp -a " + quoted(which.folder) + " " + quoted(synced) + " && sync -f " + quoted(synced));
  std::printf(
      "first backup: %.2f s (%llu files, %.0f MB), cp -a %.2f s, ratio %.2fx; cp -a + sync -f %.2f s, "
      "ratio %.2fx\n",
      ours, static_cast<unsigned long long>(copied.files), static_cast<double>(copied.bytes) / 1e6, cp,
      ours / cp, cp_synced, ours / cp_synced);
}

}  // namespace

int main(int argc, char** argv) {
  bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  int files = full ? 20000 : 2000;
  uint64_t project_bytes = full ? (2ull << 30) : (200ull << 20);
  uint64_t session_bytes = full ? (200ull << 20) : (50ull << 20);

  std::string tag;
  for (auto b : random_bytes(4)) tag += "0123456789abcdef"[b & 15];
  fs::path base = fs::temp_directory_path() / ("vellora-bench-history-" + tag);
  fs::path project = base / "Client" / "Song";
  fs::create_directories(project);
  generate_project(project, files, project_bytes);
  std::printf("project: %d files, %.0f MB\n", files, static_cast<double>(project_bytes) / 1e6);

  // First backup against cp -a. The page cache is warm for both, as the files were just written.
  // The record inside the copy is what tells later runs that the backup folder is this project's.
  ProjectMeta meta;
  meta.id = "0123456789abcdef0123456789abcdef";
  meta.name = "Song";
  meta.client = "Client";
  write_project_meta(project, meta);
  BackupProject which{meta.id, project, meta.client};
  fs::path target = base / "drive";
  fs::create_directories(target);
  first_backup_against_cp(which, target, base, "cp-copy");
  {
    // Many small files: 3,002 of 20 KB, where a flush per file used to dominate.
    fs::path small = base / "Client" / "Small";
    fs::create_directories(small);
    generate_project(small, 3002, 3002ull * 20 * 1024);
    meta.id = "fedcba9876543210fedcba9876543210";
    meta.name = "Small";
    write_project_meta(small, meta);
    first_backup_against_cp(BackupProject{meta.id, small, meta.client}, target, base, "cp-small");
  }

  // Rerun with nothing changed: only stat calls, against find walking with -newer.
  fs::path marker = base / "marker";
  std::ofstream(marker) << "x";
  Clock::time_point start;
  double ours_rerun = 1e30;
  double find_rerun = 1e30;
  for (int round = 0; round < 5; ++round) {
    start = Clock::now();
    BackupCounts again = backup_to_target(which, target.string(), [](const BackupCounts&) {});
    ours_rerun = std::min(ours_rerun, seconds_since(start));
    if (again.files != 0)
      std::printf("rerun copied %llu files\n", static_cast<unsigned long long>(again.files));
    find_rerun = std::min(find_rerun, run_shell("find " + quoted(project) + " -newer " + quoted(marker) +
                                                " -type f > /dev/null"));
  }
  std::printf("unchanged rerun: %.1f ms, find -newer %.1f ms, ratio %.2fx\n", ours_rerun * 1e3,
              find_rerun * 1e3, ours_rerun / find_rerun);

  // A large session saved ten times: each save changes a few bytes near the end, so every
  // snapshot compares the whole file with the newest before copying it.
  fs::path session = project / "Song.rpp";
  {
    std::ofstream out(session, std::ios::binary);
    std::string line = "  <ITEM\n    POSITION 0\n    FILE \"Audio/clip.wav\"\n  >\n";
    out << "<REAPER_PROJECT 0.1 \"7.0\" 1700000000\n";
    for (uint64_t written = 0; written < session_bytes; written += line.size()) out << line;
    out << ">\n";
  }
  long rss_before = peak_rss_kib();
  double snapshot_total = 0;
  double cp_total = 0;
  int64_t now = 1'700'000'000;
  for (int save = 0; save < 10; ++save) {
    {
      std::fstream edit(session, std::ios::in | std::ios::out | std::ios::binary);
      edit.seekp(-40, std::ios::end);
      edit << "    POSITION " << save << "  ";
    }
    fs::last_write_time(session, fs::file_time_type::clock::now() + std::chrono::seconds(save));
    start = Clock::now();
    take_history_snapshot(session, base / "history", now + save * 60);
    snapshot_total += seconds_since(start);
    cp_total += run_shell("cp " + quoted(session) + " " + quoted(base / "cp-session.rpp"));
  }
  long rss_after = peak_rss_kib();
  std::printf(
      "%.0f MB session saved 10x: snapshots %.2f s, cp %.2f s, ratio %.2fx; peak memory grew %.1f MB\n",
      static_cast<double>(session_bytes) / 1e6, snapshot_total, cp_total, snapshot_total / cp_total,
      static_cast<double>(rss_after - rss_before) / 1024.0);

  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
