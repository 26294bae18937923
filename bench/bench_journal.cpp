// A journaled batch of 5,000 moves and 500 replaces on one file system, against the same renames
// and atomic writes done bare (no journal) in the same run, and the undo of that batch. The
// operations go through the journal in groups of 500 (one flush per group, the way a planned run
// records them) and, for reference, one by one (one flush of the pending file each, as a single
// step is recorded). The file system is
// flushed, untimed, before each timed part, so none of them pays for what the ones before left
// to write.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/flush_group.h"
#include "core/base/fsutil.h"
#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/journal/batch.h"
#include "core/journal/file_ops.h"
#include "core/journal/group.h"
#include "core/journal/undo_batch.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMoves = 5000;
constexpr int kReplaces = 500;
constexpr int kFolders = 50;

void generate(const fs::path& root) {
  fs::create_directories(root / "loose");
  fs::create_directories(root / "sessions");
  std::string body(2048, 'x');
  for (int i = 0; i < kMoves; ++i)
    std::ofstream(root / "loose" / ("take" + std::to_string(i) + ".wav")) << body;
  for (int i = 0; i < kReplaces; ++i)
    std::ofstream(root / "sessions" / ("s" + std::to_string(i) + ".rpp")) << body;
}

fs::path target_of(const fs::path& root, int i) {
  return root / "projects" / ("P" + std::to_string(i % kFolders)) / ("take" + std::to_string(i) + ".wav");
}

std::string new_content(int i) {
  return "<REAPER_PROJECT\n  FILE \"Media/take" + std::to_string(i) + ".wav\"\n>\n" + std::string(2048, 'y');
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::string tag;
  for (auto b : random_bytes(4)) tag += "0123456789abcdef"[b & 15];
  fs::path base = fs::temp_directory_path() / ("vellora-bench-journal-" + tag);
  fs::path bare = base / "bare";
  fs::path journaled = base / "journaled";
  fs::path grouped = base / "grouped";
  generate(bare);
  generate(journaled);
  generate(grouped);
  Connection db = open_catalogue(base / "index.sqlite");

  flush_file_system(base);
  auto start = Clock::now();
  for (int i = 0; i < kMoves; ++i) {
    fs::path to = target_of(bare, i);
    fs::create_directories(to.parent_path());
    fs::rename(bare / "loose" / ("take" + std::to_string(i) + ".wav"), to);
  }
  for (int i = 0; i < kReplaces; ++i) {
    write_file_atomically(bare / "sessions" / ("s" + std::to_string(i) + ".rpp"), new_content(i));
  }
  double bare_ms = ms_since(start);

  flush_file_system(base);
  start = Clock::now();
  JournalBatch batch = journal_batch_new("Benchmark", base / "journal-backups");
  for (int i = 0; i < kMoves; ++i) {
    journal_move(batch, journaled / "loose" / ("take" + std::to_string(i) + ".wav"), target_of(journaled, i));
  }
  for (int i = 0; i < kReplaces; ++i) {
    journal_replace_file(batch, journaled / "sessions" / ("s" + std::to_string(i) + ".rpp"), new_content(i));
  }
  size_t ops = batch.ops().size();
  std::string id = *journal_batch_commit(std::move(batch), db);
  double journal_ms = ms_since(start);

  flush_file_system(base);
  start = Clock::now();
  JournalBatch group_batch = journal_batch_new("Benchmark", base / "journal-backups");
  JournalGroup group;
  size_t failed = 0;
  auto run_group = [&] {
    for (const auto& error : group.run(group_batch)) failed += error ? 1 : 0;
  };
  for (int i = 0; i < kMoves; ++i) {
    group.move(grouped / "loose" / ("take" + std::to_string(i) + ".wav"), target_of(grouped, i));
    if (group.size() == 500) run_group();
  }
  for (int i = 0; i < kReplaces; ++i) {
    group.replace_file(grouped / "sessions" / ("s" + std::to_string(i) + ".rpp"), new_content(i));
    if (group.size() == 500) run_group();
  }
  run_group();
  size_t group_ops = group_batch.ops().size();
  journal_batch_commit(std::move(group_batch), db);
  double group_ms = ms_since(start);
  if (failed > 0) std::printf("%zu grouped operations failed\n", failed);

  flush_file_system(base);
  start = Clock::now();
  uint64_t undone = undo_journal_batch(db, id, base / "journal-backups");
  double undo_ms = ms_since(start);

  std::printf("bare renames and atomic writes: %.0f ms (%d moves, %d replaces)\n", bare_ms, kMoves,
              kReplaces);
  // A planned run (inbox filing, gathering, organising) records its operations in groups; one
  // operation at a time is for a single step, whose record is on disk before it runs.
  std::printf("journaled batch, groups of 500: %.0f ms (%zu operations, %.2f ms each)  ratio %.2f\n",
              group_ms, group_ops, group_ms / static_cast<double>(group_ops), group_ms / bare_ms);
  std::printf("one operation at a time:        %.0f ms (%zu operations, %.2f ms each)  ratio %.2f\n",
              journal_ms, ops, journal_ms / static_cast<double>(ops), journal_ms / bare_ms);
  std::printf("undo_batch of it:               %.0f ms (%llu operations)  ratio to bare %.2f\n", undo_ms,
              static_cast<unsigned long long>(undone), undo_ms / bare_ms);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
