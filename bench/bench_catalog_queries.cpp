// The library's two big reads on generated catalogues: the session search and the project
// list, in process and through serve mode, each against the same rows read straight through
// SQLite's own calls in the same run; and the reply writer's throughput.

#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory.h"
#include "bench/album_projects.h"
#include "bench/serve_process.h"
#include "core/base/clock.h"
#include "core/base/json_writer.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/search_index.h"
#include "core/catalog/sessions.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vellora;

int g_projects = 5000;
int g_sessions_per_project = 20;

// The fastest of `rounds` runs of each body, in seconds. The two take turns, so a
// busy moment of the machine falls on both alike.
template <typename A, typename B>
std::pair<double, double> best_of(int rounds, A&& ours, B&& bare) {
  auto time = [](auto& body) {
    auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double best_ours = 1e30;
  double best_bare = 1e30;
  for (int i = 0; i < rounds; ++i) {
    best_ours = std::min(best_ours, time(ours));
    best_bare = std::min(best_bare, time(bare));
  }
  return {best_ours, best_bare};
}

// A bare row as the reference reads it: every column copied out.
struct BareRow {
  std::string path, daw, name, base_name, dir;
  std::optional<int64_t> version;
  int64_t size, modified;
  std::optional<std::string> project_id, unit_folder;
};

std::string text(sqlite3_stmt* s, int column) {
  const unsigned char* p = sqlite3_column_text(s, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(s, column)))
           : std::string();
}

std::optional<std::string> optional_text(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return text(s, column);
}

void generate(Connection& db) {
  int64_t now = unix_now();
  db.execute_batch("BEGIN");
  for (int p = 0; p < g_projects; ++p) {
    std::string folder = bench::album_folder(p);
    ProjectMeta meta = bench::album_project(p);
    const std::string& id = meta.id;
    upsert_project(db, folder, meta, 1);
    for (int s = 0; s < g_sessions_per_project; ++s) {
      int unit = s % 5;
      SessionRow row;
      row.dir = folder + "/Sessions/" + meta.units[static_cast<size_t>(unit)].folder;
      row.base_name = "Song " + std::to_string(unit) + (s % 3 ? " mix" : " tracking");
      row.version = static_cast<uint32_t>(s / 5 + 1);
      row.name = row.base_name + " v" + std::to_string(*row.version) + ".rpp";
      row.path = row.dir + "/" + row.name;
      row.daw = s % 4 ? "reaper" : "ableton";
      row.size = 123456;
      row.modified = now - (static_cast<int64_t>(p) * g_sessions_per_project + s) * 97;
      row.project_id = id;
      row.unit_folder = meta.units[static_cast<size_t>(unit)].folder;
      upsert_session(db, row, 1);
    }
  }
  db.execute_batch("COMMIT");
  // As a scan leaves the catalogue: its rows taken into the search index. The write-ahead log
  // is then copied into the file, as it is once the catalogue has been at rest a while, so the
  // first runs do not read pages out of a log of the whole generation.
  refresh_search_index(db);
  db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::vector<BareRow> bare_search(sqlite3* db, const char* pattern, int limit) {
  static const char* kSql =
      "SELECT s.* FROM sessions s LEFT JOIN projects p ON p.id = s.project_id\n"
      "WHERE (?1 = '%%' OR s.name LIKE ?1 ESCAPE '\\' OR s.dir LIKE ?1 ESCAPE '\\' OR p.meta_json LIKE ?1 "
      "ESCAPE "
      "'\\')\n"
      "AND (?2 IS NULL OR s.daw = ?2)\n"
      "ORDER BY s.modified DESC LIMIT ?3";
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, kSql, -1, &s, nullptr);
  sqlite3_bind_text(s, 1, pattern, -1, SQLITE_TRANSIENT);
  sqlite3_bind_null(s, 2);
  sqlite3_bind_int64(s, 3, limit);
  std::vector<BareRow> rows;
  while (sqlite3_step(s) == SQLITE_ROW) {
    BareRow row;
    row.path = text(s, 0);
    row.daw = text(s, 1);
    row.name = text(s, 2);
    row.base_name = text(s, 3);
    if (sqlite3_column_type(s, 4) != SQLITE_NULL) row.version = sqlite3_column_int64(s, 4);
    row.dir = text(s, 5);
    row.size = sqlite3_column_int64(s, 6);
    row.modified = sqlite3_column_int64(s, 7);
    row.project_id = optional_text(s, 8);
    row.unit_folder = optional_text(s, 9);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return rows;
}

size_t bare_list_projects(sqlite3* db) {
  sqlite3_stmt* all = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* daws = nullptr;
  sqlite3_stmt* recent = nullptr;
  sqlite3_prepare_v2(db, "SELECT path, meta_json FROM projects", -1, &all, nullptr);
  sqlite3_prepare_v2(db, "SELECT COUNT(*), MAX(modified) FROM sessions WHERE project_id = ?1", -1, &count,
                     nullptr);
  sqlite3_prepare_v2(db, "SELECT DISTINCT daw FROM sessions WHERE project_id = ?1 ORDER BY daw", -1, &daws,
                     nullptr);
  sqlite3_prepare_v2(db, "SELECT modified FROM sessions WHERE project_id = ?1 AND modified > ?2", -1, &recent,
                     nullptr);
  std::vector<std::pair<std::string, std::string>> projects;
  while (sqlite3_step(all) == SQLITE_ROW) projects.emplace_back(text(all, 0), text(all, 1));
  sqlite3_finalize(all);
  size_t touched = 0;
  for (int p = 0; p < static_cast<int>(projects.size()); ++p) {
    std::string id = "project-" + std::to_string(p);
    sqlite3_reset(count);
    sqlite3_bind_text(count, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(count) == SQLITE_ROW) touched += static_cast<size_t>(sqlite3_column_int64(count, 0));
    sqlite3_reset(daws);
    sqlite3_bind_text(daws, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> keys;
    while (sqlite3_step(daws) == SQLITE_ROW) keys.push_back(text(daws, 0));
    sqlite3_reset(recent);
    sqlite3_bind_text(recent, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(recent, 2, unix_now() - 42 * 86400);
    while (sqlite3_step(recent) == SQLITE_ROW) touched += sqlite3_column_int64(recent, 0) > 0;
  }
  sqlite3_finalize(count);
  sqlite3_finalize(daws);
  sqlite3_finalize(recent);
  return touched;
}

// Runs `sql` and reads every column of every row as a reply reads it: text copied out,
// integers as integers (`kinds` names each column: 't' text, 'i' integer).
size_t bare_rows(sqlite3* db, const char* sql, std::string_view kinds, std::optional<int64_t> since = {}) {
  size_t touched = 0;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (since) sqlite3_bind_int64(s, 1, *since);
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < static_cast<int>(kinds.size()); ++c) {
      touched += kinds[static_cast<size_t>(c)] == 't' ? text(s, c).size()
                                                      : static_cast<size_t>(sqlite3_column_int64(s, c) != 0);
    }
  }
  sqlite3_finalize(s);
  return touched;
}

// Every session that belongs to a project, with its DAW and time: what the cards' figures come from.
size_t bare_figure_reads(sqlite3* db) {
  return bare_rows(db, "SELECT project_id, daw, modified FROM sessions WHERE project_id IS NOT NULL", "tti");
}

// The rows a project list needs, with the statements it uses: every project's stored card
// columns (the record only where a row has no card), then the figures.
size_t bare_list_reads(sqlite3* db) {
  return bare_rows(db,
                   "SELECT path, id, card, client_key, units_done, units_total, CASE WHEN card IS NULL THEN "
                   "meta_json END FROM projects",
                   "ttttiit") +
         bare_figure_reads(db);
}

// The same as the list read them before cards were stored: every record, then the figures.
size_t bare_record_reads(sqlite3* db) {
  return bare_rows(db, "SELECT path, meta_json FROM projects", "tt") + bare_figure_reads(db);
}

// The same figures as the list read them before: three grouped reads of the sessions.
size_t bare_grouped_reads(sqlite3* db) {
  return bare_rows(db, "SELECT path, meta_json FROM projects", "tt") +
         bare_rows(db,
                   "SELECT project_id, COUNT(*), MAX(modified) FROM sessions WHERE project_id IS NOT NULL "
                   "GROUP BY project_id",
                   "tii") +
         bare_rows(db,
                   "SELECT DISTINCT project_id, daw FROM sessions WHERE project_id IS NOT NULL ORDER BY "
                   "project_id, daw",
                   "tt") +
         bare_rows(db,
                   "SELECT project_id, modified FROM sessions WHERE modified > ?1 AND project_id IS NOT NULL",
                   "ti", unix_now() - 42 * 86400);
}

// The reply as list_projects writes it.
std::string list_reply(Connection& db) {
  std::string text;
  JsonWriter w(text);
  write_project_list(db, w);
  return text;
}

std::string search_reply(Connection& db, const char* query, uint32_t limit) {
  auto rows = search_sessions_query(db, query, std::nullopt, limit);
  std::string text;
  JsonWriter w(text);
  w.begin_array();
  for (const auto& row : rows) write_json(w, row);
  w.end_array();
  return text;
}

// Runs of each list figure. On this shared machine a process runs for stretches of ten to
// twenty calls about 1.5 times slower than otherwise (the server and this program each on its
// own), so fewer runs often miss the quick stretches of one of them.
constexpr int kListRounds = 31;

// The project list and search replies at one library size, in process and through serve mode.
void reply_figures(int projects) {
  namespace fs = std::filesystem;
  g_projects = projects;
  g_sessions_per_project = 10;
  fs::path home = fs::temp_directory_path() / ("vellora-bench-replies-" + std::to_string(::getpid()));
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::create_directories(data);
  {
    auto db = open_catalogue(data / "index.sqlite");
    generate(db);
    // Measured before the server starts, so its start-up work does not fall on these runs.
    auto [in_process, bare] = best_of(
        kListRounds, [&] { list_reply(db); }, [&] { bare_list_reads(db.handle()); });
    auto [grouped, record_reads] = best_of(
        9, [&] { bare_grouped_reads(db.handle()); }, [&] { bare_record_reads(db.handle()); });
    bench::ServeProcess server;
    bench::start_serve(server, home);
    bench::InvokeConnection connection(server.port, server.key);
    std::string reply;
    size_t reply_bytes = 0;
    auto call = [&](const char* command, const std::string& body) {
      if (connection.post(command, body, reply) != 200) {
        std::fprintf(stderr, "%s through serve mode failed\n", command);
        std::exit(1);
      }
      reply_bytes = reply.size();
    };
    // The same calls through cpp-httplib's client, for comparison with earlier figures.
    httplib::Client client("127.0.0.1", server.port);
    client.set_tcp_nodelay(true);
    client.set_keep_alive(true);
    httplib::Headers headers{{"X-Vellora-Key", server.key}};
    auto call_httplib = [&](const char* command, const std::string& body) {
      auto res = client.Post(std::string("/invoke/") + command, headers, body, "application/json");
      if (!res || res->status != 200) {
        std::fprintf(stderr, "%s through serve mode failed\n", command);
        std::exit(1);
      }
    };

    auto [served, bare2] = best_of(
        kListRounds, [&] { call("list_projects", "{}"); }, [&] { bare_list_reads(db.handle()); });
    auto [served_httplib, bare3] = best_of(
        kListRounds, [&] { call_httplib("list_projects", "{}"); }, [&] { bare_list_reads(db.handle()); });
    // Each figure against the bare reads that took turns with it, as the machine's load drifts.
    std::printf(
        "list_projects, %d projects (%.2f MB reply): in process %.1f ms (%.2fx), serve mode %.1f ms "
        "(%.2fx), bare reads %.1f / %.1f ms\n",
        projects, reply_bytes / 1e6, in_process * 1e3, in_process / bare, served * 1e3, served / bare2,
        bare * 1e3, bare2 * 1e3);
    std::printf("  serve mode through cpp-httplib's client: %.1f ms (%.2fx)\n", served_httplib * 1e3,
                served_httplib / bare3);
    std::printf(
        "  against the records and figures the list read before cards were stored, bare %.1f ms: in "
        "process %.2fx, serve mode %.2fx\n",
        record_reads * 1e3, in_process / record_reads, served / record_reads);
    std::printf("  the three grouped reads the list used before that, bare: %.1f ms\n", grouped * 1e3);

    auto summaries = list_projects(db);
    auto [writing, unused_reference] = best_of(
        9,
        [&] {
          std::string text;
          JsonWriter w(text);
          w.begin_array();
          for (const auto& project : summaries) write_json(w, project);
          w.end_array();
          reply_bytes = text.size();
        },
        [] {});
    std::printf("reply writer: %.0f MB/s\n", reply_bytes / writing / 1e6);

    // What any call through serve mode costs: the round trip of the smallest command.
    auto [round_trip, unused] = best_of(
        15, [&] { call("app_info", "{}"); }, [] {});
    std::printf("app_info through serve mode (the round trip of any call): %.2f ms\n", round_trip * 1e3);
    // A word in two sessions of three, whose plain walk stops after some 600 rows, and a client
    // whose few hundred sessions lie all over the table, so that the plain walk reads it all.
    for (const char* query : {"mix", "Client 12"}) {
      std::string pattern = std::string("%") + query + "%";
      std::string body = std::string(R"({"query":")") + query + R"(","limit":400})";
      size_t rows = search_sessions_query(db, query, std::nullopt, 400).size();
      auto [search_in, search_bare] = best_of(
          15, [&] { search_reply(db, query, 400); }, [&] { bare_search(db.handle(), pattern.c_str(), 400); });
      auto [search_served, search_bare2] = best_of(
          15, [&] { call("search_sessions", body); },
          [&] { bare_search(db.handle(), pattern.c_str(), 400); });
      auto [search_httplib, search_bare3] = best_of(
          15, [&] { call_httplib("search_sessions", body); },
          [&] { bare_search(db.handle(), pattern.c_str(), 400); });
      double search_bare_best = std::min({search_bare, search_bare2, search_bare3});
      std::printf(
          "search_sessions \"%s\" (%zu rows): in process %.2f ms (%.2fx), serve mode %.2f ms (%.2fx), "
          "bare reads %.2f ms\n",
          query, rows, search_in * 1e3, search_in / search_bare_best, search_served * 1e3,
          search_served / search_bare_best, search_bare_best * 1e3);
      std::printf("  serve mode through cpp-httplib's client: %.2f ms (%.2fx)\n", search_httplib * 1e3,
                  search_httplib / search_bare_best);
    }
  }
  fs::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
  // --keep FOLDER leaves the large catalogue there, for looking at its queries.
  std::optional<std::filesystem::path> keep;
  if (argc == 3 && std::string_view(argv[1]) == "--keep") keep = argv[2];
  // As the program sets it at start-up, so the in-process figures are the program's.
  keep_freed_memory();
  reply_figures(1000);
  reply_figures(3000);
  g_projects = 5500;
  g_sessions_per_project = 20;
  auto folder =
      std::filesystem::temp_directory_path() / ("vellora-bench-queries-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    auto db = open_catalogue(folder / "index.sqlite");
    auto start = Clock::now();
    generate(db);
    std::printf("generated %d sessions in %d projects in %.1f s\n", g_projects * g_sessions_per_project,
                g_projects, std::chrono::duration<double>(Clock::now() - start).count());

    size_t ours_rows = 0;
    size_t bare_rows = 0;
    auto [ours, bare] = best_of(
        15, [&] { ours_rows = search_sessions_query(db, "mix", std::nullopt, 2000).size(); },
        [&] { bare_rows = bare_search(db.handle(), "%mix%", 2000).size(); });
    std::printf("search_sessions \"mix\" (%zu rows): %.2f ms, bare SQL %.2f ms (%zu rows), ratio %.2f\n",
                ours_rows, ours * 1e3, bare * 1e3, bare_rows, ours / bare);

    // A word few sessions have makes the search read the whole table joined with the records.
    auto [ours_rare, bare_rare] = best_of(
        5, [&] { ours_rows = search_sessions_query(db, "Project 4321", std::nullopt, 2000).size(); },
        [&] { bare_rows = bare_search(db.handle(), "%Project 4321%", 2000).size(); });
    std::printf(
        "search_sessions \"Project 4321\" (%zu rows): %.1f ms, bare SQL %.1f ms, ratio %.2f (aim <= 20 ms)\n",
        ours_rows, ours_rare * 1e3, bare_rare * 1e3, ours_rare / bare_rare);
    // The palette searches on every keystroke: a word no session has, and one in a few.
    for (const char* word : {"zqxv", "Client 17/", "ject 12"}) {
      std::string pattern = std::string("%") + word + "%";
      auto [ours_word, bare_word] = best_of(
          5, [&] { ours_rows = search_sessions_query(db, word, std::nullopt, 400).size(); },
          [&] { bare_rows = bare_search(db.handle(), pattern.c_str(), 400).size(); });
      std::printf(
          "search_sessions \"%s\" (%zu rows, limit 400): %.1f ms, bare SQL %.1f ms, ratio %.2f (aim <= 20 "
          "ms)\n",
          word, ours_rows, ours_word * 1e3, bare_word * 1e3, ours_word / bare_word);
    }

    auto [ours_all, bare_all] = best_of(
        15, [&] { ours_rows = search_sessions_query(db, "", std::nullopt, 2000).size(); },
        [&] { bare_rows = bare_search(db.handle(), "%%", 2000).size(); });
    std::printf("search_sessions \"\" (%zu rows): %.2f ms, bare SQL %.2f ms, ratio %.2f\n", ours_rows,
                ours_all * 1e3, bare_all * 1e3, ours_all / bare_all);

    size_t projects = 0;
    auto [list, bare_list] = best_of(
        9, [&] { projects = list_projects(db).size(); }, [&] { bare_list_projects(db.handle()); });
    std::printf("list_projects (%zu projects): %.1f ms, bare SQL %.1f ms, ratio %.2f\n", projects, list * 1e3,
                bare_list * 1e3, list / bare_list);
  }
  if (keep) {
    std::filesystem::remove_all(*keep);
    std::filesystem::rename(folder, *keep);
  } else {
    std::filesystem::remove_all(folder);
  }
  return 0;
}
