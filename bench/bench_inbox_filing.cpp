// Filing 300 inbox files into a project in one request (move mode, as the inbox view asks),
// against the same renames done bare, in the same run. The journal records the moves as one
// group, flushed once before they are performed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/inbox/filing.h"
#include "core/records/project_meta.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

// Times two ways of emptying the same inbox over three rounds and compares the fastest of each. A
// round fills the inbox, files it into the catalogued project, clears that project's folder, fills
// the inbox again and renames the files into a bare folder. Filling, clearing and building the
// requests stay outside the clock, so only the moves are measured.
constexpr int kFiles = 300;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void put_files(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kFiles; ++i) std::ofstream(folder / ("take " + std::to_string(i) + ".wav")) << "audio";
}

}  // namespace

int main() {
  std::string tag;
  // One hex digit from the low four bits of each byte: 0xA7 gives 7, and the tag has four digits.
  for (auto b : random_bytes(4)) tag += "0123456789abcdef"[b & 15];
  fs::path base = fs::temp_directory_path() / ("vellora-bench-filing-" + tag);
  fs::path inbox = base / "Downloads", project = base / "Library" / "Moon", bare = base / "Bare";
  fs::create_directories(project / "Audio");
  Connection db = open_catalogue(base / "index.sqlite");
  ProjectMeta meta;
  meta.id = "moon";
  meta.name = "Moon";
  upsert_project(db, project.string(), meta, 1);

  double best = 1e30, best_bare = 1e30;
  for (int round = 0; round < 3; ++round) {
    put_files(inbox);
    std::vector<FileRequest> requests;
    for (int i = 0; i < kFiles; ++i)
      requests.push_back({(inbox / ("take " + std::to_string(i) + ".wav")).string(), "moon", "Audio"});
    auto start = Clock::now();
    InboxFileResult result = file_inbox_items(db, requests, InboxMode::move, base / "journal", {inbox});
    best = std::min(best, seconds_since(start));
    // A request that failed in part would give a time for fewer moves, so the run stops without a
    // figure.
    if (!result.errors.empty()) {
      std::fprintf(stderr, "filing failed: %s\n", result.errors.front().c_str());
      return 1;
    }
    // Empties the destination, so the next round's files, which have the same names, meet none
    // from this one.
    fs::remove_all(project / "Audio");
    fs::create_directories(project / "Audio");

    // The filing moved the first set away, so the renames need a fresh one.
    put_files(inbox);
    fs::create_directories(bare);
    start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "take " + std::to_string(i) + ".wav";
      fs::rename(inbox / name, bare / name);
    }
    best_bare = std::min(best_bare, seconds_since(start));
    fs::remove_all(bare);
  }
  std::printf(
      "filing %d inbox files in one request: %.1f ms (%.2f ms a file); bare renames %.1f ms; ratio %.1f\n",
      kFiles, best * 1e3, best * 1e3 / kFiles, best_bare * 1e3, best / best_bare);
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
