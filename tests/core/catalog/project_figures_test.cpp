// The project list (cards and their session figures) is kept in memory and brought up to date
// from the catalogue's logs of changes; these tests hold it, after every kind of change, to the
// figures counted afresh from the sessions table with one query per figure and to the cards of
// the records as they stand.

#include "core/catalog/project_figures.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/projects.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

using test::project_meta;
using test::session_row;

constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kSince = kNow - 42 * 86400;
// The clock the lists read: kNow unless a test moves it.
int64_t g_now = kNow;
int64_t fixed_now() {
  return g_now;
}

// One project's figures counted afresh, one statement per figure.
SessionFigures counted_afresh(Connection& db, const std::string& id) {
  SessionFigures f;
  auto count = db.prepare("SELECT COUNT(*), MAX(modified) FROM sessions WHERE project_id = ?1");
  count.bind_all(id);
  count.step();
  f.count = count.column_uint32(0);
  f.last_modified = count.column_optional_int64(1);
  auto daws = db.prepare("SELECT DISTINCT daw FROM sessions WHERE project_id = ?1 ORDER BY daw");
  daws.bind_all(id);
  while (daws.step()) f.daws.push_back(daws.column_text(0));
  auto recent = db.prepare("SELECT modified FROM sessions WHERE project_id = ?1 AND modified > ?2");
  int64_t since = g_now - 42 * 86400;
  recent.bind_all(id, since);
  while (recent.step()) {
    int64_t day = (recent.column_int64(0) - since) / 86400;
    f.activity[static_cast<size_t>(std::clamp<int64_t>(day, 0, 41))] += 1;
  }
  return f;
}

// Every listed project's figures against the fresh count, and the streamed reply against the
// tree of the same summaries.
void expect_figures_follow(Connection& db, const std::string& step) {
  SCOPED_TRACE(step);
  auto list = list_projects(db, fixed_now);
  ASSERT_FALSE(list.empty());
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  for (const auto& summary : list) {
    SessionFigures want = counted_afresh(db, summary.project.meta.id);
    SCOPED_TRACE(summary.project.meta.id);
    EXPECT_EQ(summary.session_count, want.count);
    EXPECT_EQ(summary.last_modified, want.last_modified);
    EXPECT_EQ(summary.daws, want.daws);
    EXPECT_EQ(summary.activity, want.activity);
    tree.push_back(project_summary_json(summary));
  }
  std::string text;
  JsonWriter w(text);
  write_project_list(db, w, fixed_now);
  EXPECT_EQ(text, tree.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

void add_projects(Connection& db) {
  for (const char* id : {"a", "b", "c"}) {
    upsert_project(db, std::string("/lib/") + id, project_meta(id, id, "Client"), 1);
  }
  upsert_session(db, session_row("/lib/a/1.rpp", kSince, "a"), 1);  // on the window's edge
  upsert_session(db, session_row("/lib/a/2.rpp", kSince + 1, "a"), 1);
  upsert_session(db, session_row("/lib/a/3.als", kNow + 999, "a"), 1);  // in the future
  upsert_session(db, session_row("/lib/a/4.rpp", kNow - 86400 * 100, "a"), 1);
  upsert_session(db, session_row("/lib/b/1.rpp", kNow - 5, "b"), 1);
  upsert_session(db, session_row("/lib/b/2.rpp", kNow - 5, "b"), 1);  // the same second twice
  upsert_session(db, session_row("/loose/1.rpp", kNow - 7), 1);
}

TEST(ProjectFigures, FollowEveryChangeToSessionsAndProjects) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  auto db = open_catalogue(path);
  add_projects(db);
  expect_figures_follow(db, "first list");

  auto moved = [](const std::string& path, int64_t modified, std::optional<std::string> project) {
    return session_row(path, modified, std::move(project));
  };
  const std::pair<const char*, std::function<void(Connection&)>> steps[] = {
      {"a new session",
       [&](Connection& c) { upsert_session(c, moved("/lib/c/1.rpp", kNow - 86400, "c"), 2); }},
      {"saved again", [&](Connection& c) { upsert_session(c, moved("/lib/a/2.rpp", kNow - 3, "a"), 2); }},
      {"stored again unchanged",
       [&](Connection& c) { upsert_session(c, moved("/lib/b/1.rpp", kNow - 5, "b"), 3); }},
      {"another DAW",
       [&](Connection& c) { c.execute("UPDATE sessions SET daw = 'bitwig' WHERE path = '/lib/b/2.rpp'"); }},
      {"moved to another project",
       [&](Connection& c) { upsert_session(c, moved("/lib/a/3.als", kNow + 999, "c"), 2); }},
      {"out of every project",
       [&](Connection& c) { upsert_session(c, moved("/lib/b/1.rpp", kNow - 5, {}), 2); }},
      {"into a project", [&](Connection& c) { upsert_session(c, moved("/loose/1.rpp", kNow - 7, "b"), 2); }},
      {"renamed",
       [&](Connection& c) {
         c.execute("UPDATE sessions SET path = '/lib/a/22.rpp' WHERE path = '/lib/a/2.rpp'");
       }},
      {"deleted", [&](Connection& c) { delete_session(c, "/lib/a/1.rpp"); }},
      {"a project's last session deleted", [&](Connection& c) { delete_session(c, "/lib/a/4.rpp"); }},
      {"pruned by a scan", [&](Connection& c) { prune_unseen(c, "/lib/c", 3, {}); }},
      {"sessions of the same second, one leaves",
       [&](Connection& c) {
         upsert_session(c, moved("/lib/b/3.rpp", kNow - 5, "b"), 2);
         delete_session(c, "/lib/b/3.rpp");
       }},
      {"a write rolled back",
       [&](Connection& c) {
         c.execute_batch("BEGIN");
         upsert_session(c, moved("/lib/x.rpp", kNow, "a"), 2);
         c.execute_batch("ROLLBACK");
         upsert_session(c, moved("/lib/y.rpp", kNow - 2, "a"), 2);
       }},
      {"listed inside a transaction that was then rolled back",
       [&](Connection& c) {
         c.execute_batch("BEGIN");
         upsert_session(c, moved("/lib/z.rpp", kNow - 1, "b"), 2);
         std::string text;
         JsonWriter w(text);
         write_project_list(c, w, fixed_now);
         c.execute_batch("ROLLBACK");
         upsert_session(c, moved("/lib/z2.rpp", kNow - 100 * 86400, "a"), 2);
       }},
      {"written through another connection",
       [&](Connection&) {
         auto other = open_catalogue(path);
         upsert_session(other, moved("/lib/a/9.rpp", kNow - 86400 * 3, "a"), 2);
       }},
      {"a project renamed",
       [&](Connection& c) { upsert_project(c, "/lib/b", project_meta("b", "B two", "Other"), 2); }},
      {"a record changed without its card",
       [&](Connection& c) {
         c.execute("UPDATE projects SET meta_json = ?1 WHERE id = 'c'",
                   project_meta_compact(project_meta("c", "C", "aaa first")));
       }},
      {"a project moved",
       [&](Connection& c) { upsert_project(c, "/lib/moved a", project_meta("a", "a", "Client"), 2); }},
      {"a project gone and another come",
       [&](Connection& c) {
         delete_project(c, "/lib/b");
         upsert_project(c, "/lib/d", project_meta("d", "d", "Client"), 2);
         upsert_session(c, moved("/lib/d/1.rpp", kNow - 40, "d"), 2);
       }},
      {"more changes than the log keeps",
       [&](Connection& c) {
         c.execute(
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000)\n"
             "INSERT INTO sessions(path, daw, name, base_name, dir, modified, project_id)\n"
             "SELECT '/lib/b/many' || i || '.rpp', 'reaper', 'x.rpp', 'x', '/lib/b', ?1 - i, 'b' FROM n",
             kNow);
         c.execute("DELETE FROM sessions WHERE path LIKE '/lib/b/many%' AND modified % 3 != 0");
       }},
  };
  for (const auto& [name, change] : steps) {
    change(db);
    expect_figures_follow(db, name);
  }
}

// A card is written again when a day of its activity strip turns, and only then: each session
// moves to the day before, or out of the strip, at its own second.
TEST(ProjectFigures, FollowTheDaysAsTheyTurn) {
  test::TempDir dir;
  auto db = open_catalogue(dir / "index.sqlite");
  add_projects(db);
  upsert_session(db, session_row("/lib/c/day.rpp", kNow - 5 * 86400, "c"), 1);
  upsert_session(db, session_row("/lib/c/late.rpp", kNow + 86400 * 2 + 7, "c"), 1);
  const int64_t moves[] = {0,         1,         2,          3,          86399,  86400,      86401,
                           2 * 86400, 5 * 86400, 36 * 86400, 37 * 86400, -86400, 40 * 86400, 43 * 86400};
  for (int64_t move : moves) {
    g_now = kNow + move;
    expect_figures_follow(db, "now moved by " + std::to_string(move));
  }
  g_now = kNow;
}

// A catalogue made anew in the place of one listed before is never shown the old figures, and
// one from before the change log (schema 4) lists what it did before it was updated.
TEST(ProjectFigures, NewFileInTheSamePlaceAndUpdatedCatalogueListTheirOwnSessions) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  {
    auto db = open_catalogue(path);
    add_projects(db);
    expect_figures_follow(db, "the first file");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  {
    auto db = open_catalogue(path);
    upsert_project(db, "/lib/a", project_meta("a", "a", "Client"), 1);
    upsert_session(db, session_row("/lib/a/other.als", kNow - 60, "a"), 1);
    expect_figures_follow(db, "a new file in its place");
    auto list = list_projects(db, fixed_now);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].session_count, 1u);
  }
  std::string before;
  {
    auto db = open_catalogue(dir / "old.sqlite");
    add_projects(db);
    JsonWriter w(before);
    write_project_list(db, w, fixed_now);
    db.execute_batch(
        "DROP TRIGGER sessions_changes_insert; DROP TRIGGER sessions_changes_delete; "
        "DROP TRIGGER sessions_changes_update; DROP TRIGGER projects_changes_insert; "
        "DROP TRIGGER projects_changes_delete; DROP TRIGGER projects_changes_update; DROP TABLE "
        "session_changes; "
        "DROP TABLE project_changes; DROP TABLE list_origin; PRAGMA user_version = 4");
    upsert_session(db, session_row("/lib/c/late.rpp", kNow - 9, "c"), 1);
  }
  auto db = open_catalogue(dir / "old.sqlite");
  expect_figures_follow(db, "updated from schema 4");
  delete_session(db, "/lib/c/late.rpp");
  std::string after;
  JsonWriter w(after);
  write_project_list(db, w, fixed_now);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace vellora
