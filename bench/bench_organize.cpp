// Organising on generated catalogues: the plan with the counts (what organize_candidates does)
// at 10,000 and 100,000 loose sessions against the bare read of the loose sessions through
// SQLite's own calls, and a run of 200 folder moves over a 50,000-session catalogue against the
// same moves done by hand, each in the same run.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/fsutil.h"
#include "core/base/random.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/sessions.h"
#include "core/organize/apply.h"
#include "core/organize/plan.h"
#include "core/records/project_templates.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vellora;
namespace fs = std::filesystem;

double seconds_of(const std::function<void()>& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every loose session read and every column copied out, in the plan's order.
size_t bare_loose_read(const fs::path& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM sessions WHERE project_id IS NULL ORDER BY dir, base_name", -1, &s,
                     nullptr);
  size_t rows = 0;
  std::string sink;
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      const unsigned char* p = sqlite3_column_text(s, c);
      if (p) sink.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, c)));
    }
    ++rows;
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// `count` loose sessions in folders of five songs (mixed folders, so one candidate per song),
// plus `organised` sessions in projects; a few DAWs.
void generate(Connection& db, const std::string& base, int count, int organised) {
  static const char* daws[] = {"reaper", "ableton", "cubase", "pro-tools"};
  static const char* exts[] = {".rpp", ".als", ".cpr", ".ptx"};
  db.execute_batch("BEGIN");
  for (int i = 0; i < count + organised; ++i) {
    bool loose = i < count;
    int d = (i / 5) % 4;
    SessionRow row;
    row.dir = base + "/Artist " + std::to_string(i / 500) + "/Folder " + std::to_string(i / 5);
    // Names that share no first letter: every folder is a mixed one.
    row.base_name = std::string(1, static_cast<char>('A' + i % 5)) + " tune " + std::to_string(i);
    row.name = row.base_name + exts[d];
    row.path = row.dir + "/" + row.name;
    row.daw = daws[d];
    row.size = 1000;
    row.modified = 1700000000 + i;
    if (!loose) row.project_id = "p" + std::to_string(i / 50);
    upsert_session(db, row, 1);
  }
  db.execute_batch("COMMIT");
}

fs::path fresh_folder(const char* name) {
  std::string tag;
  for (auto b : random_bytes(4)) tag += "0123456789abcdef"[b & 15];
  fs::path p = fs::temp_directory_path() / (std::string("vellora-bench-") + name + "-" + tag);
  fs::create_directories(p);
  return p;
}

void bench_plan(int loose) {
  fs::path dir = fresh_folder("organize-plan");
  fs::path db_path = dir / "index.sqlite";
  {
    Connection db = open_catalogue(db_path);
    insert_root(db, "/Volumes/Lib", "index");
    generate(db, "/Volumes/Lib", loose, loose / 10);
  }
  Connection db = open_catalogue(db_path);
  double best = 1e30, best_bare = 1e30;
  size_t candidates = 0;
  for (int round = 0; round < 3; ++round) {
    best = std::min(best, seconds_of([&] {
                      candidates = organize_plan(db, std::nullopt, {}).size();
                      (void)organize_counts(db, std::nullopt, {});
                    }));
    best_bare = std::min(best_bare, seconds_of([&] { (void)bare_loose_read(db_path); }));
  }
  std::printf("plan + counts, %d loose sessions (%zu candidates): %.3f s; bare read %.3f s; ratio %.1f\n",
              loose, candidates, best, best_bare, best / best_bare);
  fs::remove_all(dir);
}

void bench_apply(int catalogue, int moves) {
  fs::path dir = fresh_folder("organize-apply");
  fs::path db_path = dir / "index.sqlite";
  fs::path music = dir / "Music";
  fs::path library = dir / "Library";
  fs::create_directories(library);
  Connection db = open_catalogue(db_path);
  insert_root(db, music.string(), "index");
  insert_root(db, library.string(), "library");
  generate(db, (music / "Generated").string(), catalogue - moves, 0);
  // Real Ableton project folders, each one song, for the moves.
  db.execute_batch("BEGIN");
  for (int i = 0; i < moves; ++i) {
    fs::path folder = music / "Sets" / ("Set " + std::to_string(i));
    fs::create_directories(folder);
    std::FILE* f = std::fopen((folder / "Set.als").c_str(), "w");
    std::fputs("als", f);
    std::fclose(f);
    SessionRow row;
    row.path = (folder / "Set.als").string();
    row.daw = "ableton";
    row.name = "Set.als";
    row.base_name = "Set";
    row.dir = folder.string();
    row.size = 3;
    row.modified = 1800000000 + i;
    upsert_session(db, row, 1);
  }
  db.execute_batch("COMMIT");

  // The same moves by hand: for each folder, make its project folder, move it in and write a
  // small record beside it atomically (mkdir -p, mv, and a flushed write, as a careful script
  // would), on a copy of the folders.
  double bare_moves = seconds_of([&] {
    for (int i = 0; i < moves; ++i) {
      fs::path from = music / "BareSets" / ("Set " + std::to_string(i));
      fs::create_directories(from);
      fs::path project = library / "Bare" / ("Set " + std::to_string(i));
      fs::create_directories(project / "Sessions");
      fs::create_directories(project / ".vellora");
      fs::rename(from, project / "Sessions" / ("01 Set " + std::to_string(i)));
      write_file_atomically(project / ".vellora" / "project.json", "{\"name\":\"Set\"}\n");
    }
  });

  OrganizeApplyContext context;
  context.db = &db;
  context.library = library;
  context.templates = load_templates(dir / "templates");
  std::vector<OrganizeCandidate> candidates;
  std::vector<Decision> decisions;
  double plan = 0;
  double took = seconds_of([&] {
    plan = seconds_of([&] { candidates = organize_plan(db, std::nullopt, {}); });
    for (const auto& c : candidates) {
      if (c.kind == "folder" && c.daw == "ableton") {
        decisions.push_back(Decision{c.id, OrganizeAction::move, "", "Bench", std::nullopt});
      }
    }
    (void)organize_apply_run(context, dir / "journal-backups", candidates, decisions);
  });
  double bare = seconds_of([&] { (void)bare_loose_read(db_path); });
  std::printf(
      "apply, %zu folder moves over %d sessions: %.3f s (%.1f ms a move); the same moves by hand %.3f s; "
      "ratio %.1f\n",
      decisions.size(), catalogue, took, took * 1000 / std::max<size_t>(1, decisions.size()), bare_moves,
      took / bare_moves);
  std::printf(
      "  of which the plan %.3f s (the bare read %.3f s, ratio %.1f) and the moves %.3f s (ratio %.1f to the "
      "moves by hand)\n",
      plan, bare, plan / bare, took - plan, (took - plan) / bare_moves);
  fs::remove_all(dir);
}

}  // namespace

int main() {
  bench_plan(10000);
  bench_plan(100000);
  bench_apply(50000, 200);
}
