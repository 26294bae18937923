// The assistant's live context on a large library: 100,000 catalogued sessions, one folder of
// 300 versions of one song with a note each, and the session open in REAPER being the newest
// of them. Each call is timed and its SQL statements counted (a statement per version would
// show as hundreds); the reference is the same rows read with bare SQLite calls in the same run.
//
//   bench_live_context [sessions] [versions]   (default 100000 300)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/live/live_context.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "core/library/notes.h"
#include "core/records/folder_meta.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vellora;

// Only the catalogue connection carries the trace hook, so the reference's statements on its own
// connection never reach this counter. Main zeroes it just before each call it wants counted.
int g_statements = 0;

int count_statement(unsigned, void*, void*, void*) {
  ++g_statements;
  return 0;
}

// Sorts the wall times of `rounds` runs and takes the element at size / 2, so one slow run hardly
// shifts the result. With 200 rounds that is times[100], the upper of the two middle values.
// `rounds` must be at least 1, since an empty vector has no such element.
template <typename F>
double median_ms(int rounds, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The reference: the session's row and its versions' newest notes, by bare SQLite calls.
void bare_reads(sqlite3* db, const std::string& path, const std::string& dir) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM sessions WHERE path = ?1", -1, &s, nullptr);
  // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so the caller's string
  // must stay unchanged until the statement is finalized.
  sqlite3_bind_text(s, 1, path.c_str(), -1, SQLITE_STATIC);
  // The empty body is deliberate: stepping makes SQLite find each row, and no column values are
  // copied out.
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  sqlite3_finalize(s);
  // One join covers the whole folder, so the statement count stays at one however many versions
  // there are.
  sqlite3_prepare_v2(db,
                     "SELECT n.id, n.session_path, n.body, n.tag, n.created_at FROM notes n JOIN sessions s "
                     "ON s.path = n.session_path WHERE s.dir = ?1 ORDER BY n.created_at DESC LIMIT 5",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, dir.c_str(), -1, SQLITE_STATIC);
  while (sqlite3_step(s) == SQLITE_ROW) {
  }
  sqlite3_finalize(s);
}

}  // namespace

int main(int argc, char** argv) {
  int total = argc > 1 ? std::atoi(argv[1]) : 100000;
  int versions = argc > 2 ? std::atoi(argv[2]) : 300;
  // The process id in the name keeps two runs at the same time out of each other's files.
  fs::path root = fs::temp_directory_path() / ("bench_live_context_" + std::to_string(::getpid()));
  fs::create_directories(root);
  fs::path project = root / "Acme" / "Album";
  fs::path folder = project / "Sessions" / "01 Night Drive";
  ProjectMeta meta;
  meta.id = "66666666-6666-4666-8666-666666666666";
  meta.name = "Album";
  meta.client = "Acme";
  meta.sessions_folder = "Sessions";
  meta.units = {{"01", "Night Drive", "Mixing", "01 Night Drive"}};
  meta.created_at = "2025-01-01T00:00:00+00:00";
  write_project_meta(project, meta);
  fs::create_directories(folder);

  Connection db = open_catalogue(root / "index.sqlite");
  // One transaction holds all the inserts; without it each would commit separately and loading
  // 100,000 rows would be far slower.
  db.execute_batch("BEGIN");
  upsert_project(db, project.string(), meta, 1);
  // A fixed time instead of the clock's, so every run builds the same rows.
  int64_t now = 1'760'000'000;
  std::string newest;
  for (int i = 0; i < total; ++i) {
    SessionRow row;
    // The first `versions` rows share the real folder. The others get made-up paths that exist
    // only in the catalogue: i = 1000 gives "/library/Client 0/Song 142" and version 7. Seven
    // consecutive rows share a song number but differ in client, so each of those directories
    // holds one row.
    bool ours = i < versions;
    row.dir = ours ? folder.string()
                   : "/library/Client " + std::to_string(i % 500) + "/Song " + std::to_string(i / 7);
    row.base_name = ours ? "Night Drive" : "Song " + std::to_string(i / 7);
    row.version = static_cast<uint32_t>(ours ? i + 1 : i % 7 + 1);
    char number[16];
    // Pads to three digits, so version 7 becomes "_v007", while 1000 keeps all its digits. Even
    // the largest 32-bit number fits in the 16 bytes.
    std::snprintf(number, sizeof number, "_v%03u", *row.version);
    row.name = row.base_name + number + ".rpp";
    row.path = row.dir + "/" + row.name;
    row.daw = i % 3 ? "reaper" : "ableton";
    if (ours) row.daw = "reaper";
    // With 300 versions, v001 is saved at now - 300 and v300 at now - 1, while the first other row
    // (i = 300) is at now - 1300. The folder's last version is therefore the most recent session
    // in the catalogue, which the situations without a bridge depend on.
    row.modified = now - (ours ? versions - i : 1000 + i);
    row.project_id = ours ? std::optional<std::string>(meta.id) : std::nullopt;
    upsert_session(db, row, 1);
    if (ours) {
      // The seconds run from 10 to 59, always two digits, so the text sorts in time order. They
      // repeat every 50 versions, so several notes share a time.
      db.execute("INSERT INTO notes(session_path, body, tag, created_at) VALUES (?1, ?2, NULL, ?3)", row.path,
                 "note on v" + std::to_string(i + 1),
                 "2025-06-01T00:00:" + std::to_string(10 + i % 50) + "+00:00");
      newest = row.path;
    }
  }
  db.execute_batch("COMMIT");
  db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  // Installed after loading, so the inserts are not counted.
  sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, count_statement, nullptr);

  struct Situation {
    const char* name;
    LiveState live;
  };
  std::vector<Situation> situations(3);
  situations[0].name = "REAPER's bridge names the newest version";
  situations[0].live.running = {"reaper"};
  situations[0].live.reaper = BridgeStatus{};
  situations[0].live.reaper->project = ReaperProject{};
  situations[0].live.reaper->project->path = newest;
  situations[1].name = "two DAWs running, newest save since their start";
  situations[1].live.running = {"ableton", "reaper"};
  situations[1].live.started = {{"ableton", now - 3600}, {"reaper", now - 3600}};
  situations[2].name = "nothing running: the most recent session";

  std::printf("live_context on %d sessions, %d versions in one folder\n", total, versions);
  sqlite3* bare = nullptr;
  sqlite3_open_v2((root / "index.sqlite").c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
  double reference = median_ms(200, [&] { bare_reads(bare, newest, folder.string()); });
  for (auto& situation : situations) {
    build_live_context(situation.live, db);  // statements prepared and pages warm, as in the program
    g_statements = 0;
    LiveContext context = build_live_context(situation.live, db);
    // Copied before the timing below, whose 200 further calls keep raising the counter.
    int statements = g_statements;
    double ms = median_ms(200, [&] { build_live_context(situation.live, db); });
    std::printf("  %-48s %7.3f ms per call, %d statements, %zu notes, %.1fx the bare reads (%.3f ms)\n",
                situation.name, ms, statements, context.notes.size(), ms / reference, reference);
  }
  // For comparison: the notes read with a statement per version of the folder.
  g_statements = 0;
  auto per_version = [&] {
    std::vector<std::string> paths;
    for (const auto& row : sessions_in_dir(db, folder.string())) paths.push_back(row.path);
    paths.push_back(newest);
    return notes_for_sessions(db, paths);
  };
  // This single run gives the statement count, including the listing of the folder, and warms the
  // pages before the timed rounds.
  per_version();
  int per_version_statements = g_statements;
  double per_version_ms = median_ms(50, per_version);
  std::printf("  %-48s %7.3f ms, %d statements\n", "(notes read one statement per version)", per_version_ms,
              per_version_statements);
  sqlite3_close(bare);
  // The catalogue connection is still open here; on POSIX its files can be unlinked all the same.
  fs::remove_all(root);
  return 0;
}
