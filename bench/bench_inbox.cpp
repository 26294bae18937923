// Listing an inbox of 5,000 recent files (a third of them audio) against 2,000 catalogued
// projects, as a ratio to walking and stat-ing the same folder bare in the same run.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/fsutil.h"
#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/inbox/listing.h"

namespace fs = std::filesystem;
using namespace vellora;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a catalogue and a download folder from one name generator, so that part of the file names
// echo catalogued projects. main stores the projects first, then writes the files, and only then
// times the bare walk and the listing over the same finished tree. Each timed body leaves its
// counts in main's variables for the report. Everything lives under one temporary folder, removed
// at the end.
constexpr int kProjects = 2000;
constexpr int kFiles = 5000;

const char* const kWords[] = {"Moon",  "River", "Harbor", "Lantern", "Glass",  "Season", "Night", "Drive",
                              "Amber", "Fern",  "Copper", "Velvet",  "Signal", "Orbit",  "Cedar", "Echo"};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Returns a whole small file: 44 bytes of header, then 4,000 zero bytes of silence. The RIFF size
// counts what follows its own field, 36 + 4,000 = 4,036. Two channels of 16 bits make 4 bytes a
// frame, so a rate of 44,100 gives 176,400 bytes a second.
std::string wav_header(uint32_t rate) {
  auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
  };
  uint32_t data = 4000;
  return "RIFF" + le(36 + data, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(rate, 4) +
         le(rate * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The number at the end keeps names unique, as the word pairs repeat after 256: 37 gives "Season
// Harbor 37".
std::string name_of(int i) {
  return std::string(kWords[i % kWordCount]) + " " + kWords[(i / kWordCount) % kWordCount] + " " +
         std::to_string(i);
}

// Goes one folder deep, which covers the whole generated tree. With the error code, an unreadable
// folder ends its loop instead of throwing.
size_t bare_walk(const fs::path& folder) {
  size_t files = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (auto inner = fs::directory_iterator(it->path(), ec); inner != fs::directory_iterator();
           inner.increment(ec)) {
        if (::lstat(inner->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
      }
    } else if (S_ISREG(st.st_mode)) {
      ++files;
    }
  }
  return files;
}

// Keeps the fastest run, the one least disturbed by other work on the machine.
template <typename F>
double best_ms(int runs, F&& body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("vellora-bench-inbox-" + random_hex(6));
  fs::path downloads = dir / "Downloads";
  fs::create_directories(downloads);
  Connection db = open_catalogue(dir / "index.sqlite");
  int64_t now = unix_now();
  // One transaction for all the projects, so SQLite commits once instead of 2,000 times.
  db.execute_batch("BEGIN");
  for (int i = 0; i < kProjects; ++i) {
    ProjectMeta meta;
    meta.id = uuid_v4();
    meta.name = name_of(i);
    meta.client = std::string(kWords[(i * 7) % kWordCount]) + " Records";
    meta.category = "Music";
    meta.unit_label = "Track";
    meta.created_at = "2025-01-01T00:00:00+00:00";
    meta.sample_rate = 48000;
    for (int u = 1; u <= 4; ++u) {
      meta.units.push_back(
          {"0" + std::to_string(u), kWords[(i + u) % kWordCount], "Writing", "0" + std::to_string(u)});
    }
    upsert_project(db, (dir / "Library" / meta.id).string(), meta, now);
  }
  db.execute_batch("COMMIT");

  const std::string wav = wav_header(44100);
  const char* const kOthers[] = {".pdf", ".jpg", ".mid", ".mov", ".zip", ".txt"};
  for (int i = 0; i < kFiles; ++i) {
    fs::path folder = i % 10 == 0 ? downloads / ("WeTransfer " + std::to_string(i / 100)) : downloads;
    fs::create_directories(folder);
    // Numbers run to 3,999 while projects stop at 1,999, so about half the names belong to no
    // project: file 100 takes 1,300, a project's number, and file 200 takes 2,600, which is
    // none's.
    std::string stem = name_of((i * 13) % (kProjects * 2)) + "_mix";
    if (i % 3 == 0) {
      write(folder / (stem + ".wav"), wav);
    } else {
      write(folder / (stem + kOthers[i % 6]), "x");
    }
  }

  size_t bare_files = 0, listed = 0, suggested = 0;
  double bare = best_ms(5, [&] { bare_files = bare_walk(downloads); });
  double inbox = best_ms(5, [&] {
    auto items = list_inbox_items(db, {downloads}, unix_now());
    listed = items.size();
    // Reset on each run, or the count would add up over all five.
    suggested = 0;
    for (const auto& item : items) suggested += item.suggestion ? 1 : 0;
  });
  std::printf("inbox_items: %zu files (%zu listed, %zu suggested) against %d projects\n", bare_files, listed,
              suggested, kProjects);
  std::printf("  bare walk and stat %.1f ms, listing %.1f ms, ratio %.1f\n", bare, inbox, inbox / bare);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
