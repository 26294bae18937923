/*
 * Checks how the catalogue stores projects and sessions and turns their rows into the lists and
 * details a client reads. Most tests fill a fresh fixture database through the upsert calls, run
 * one query or prune, and compare paths, counts, order or JSON text exactly. Grouping is tested on
 * plain rows without a database, because it works on a vector of sessions, though it can also look
 * at the session file on disk. The last argument of each upsert is the scan mark that pruning
 * later compares with its cutoff.
 */
#include "core/catalog/projects.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using test::CatalogueFixture;
using test::project_meta;
using test::session_row;

// The activity figures depend on the current time, so the tests pass this fixed clock to the
// listing and can work out exact day slots from it.
constexpr int64_t kNow = 1'700'000'000;
int64_t fixed_now() {
  return kNow;
}

// The table name is joined into the SQL because SQLite can't bind an identifier as a parameter, so
// pass only fixed names here. Sorting by path makes the result independent of insertion order.
std::vector<std::string> paths_of(Connection& db, const char* table) {
  auto statement = db.prepare(std::string("SELECT path FROM ") + table + " ORDER BY path");
  std::vector<std::string> out;
  while (statement.step()) out.push_back(statement.column_text(0));
  return out;
}

TEST(Projects, UpsertFollowsMovesAndNewIds) {
  CatalogueFixture f;
  upsert_project(f.db, "/lib/Blue", project_meta("p1", "Blue"), 1);
  // Moved folder: same id, new path.
  upsert_project(f.db, "/lib/Moved Blue", project_meta("p1", "Blue"), 2);
  EXPECT_EQ(get_project_row(f.db, "p1")->path, "/lib/Moved Blue");
  EXPECT_EQ(paths_of(f.db, "projects"), (std::vector<std::string>{"/lib/Moved Blue"}));
  // Same folder with a record under a new id: the old row goes.
  upsert_project(f.db, "/lib/Moved Blue", project_meta("p2", "Blue"), 3);
  // A lookup by an unknown id gives an empty result rather than an error, unlike get_project,
  // which throws.
  EXPECT_FALSE(get_project_row(f.db, "p1"));
  EXPECT_EQ(get_project_row(f.db, "p2")->meta.name, "Blue");
  EXPECT_FALSE(get_project_row(f.db, "nothing"));

  // A damaged stored record: the lookup fails, the list leaves it out.
  f.db.execute("INSERT INTO projects(id, path, meta_json, seen) VALUES ('bad', '/lib/Bad', '{oops', 1)");
  EXPECT_THROW(get_project_row(f.db, "bad"), Error);
  auto list = list_projects_query(f.db);
  // An assertion that stops the test, since the next line indexes the list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].meta.id, "p2");

  // Deletion goes by folder path, not by id, and a path that has no row is accepted without an
  // error.
  delete_project(f.db, "/lib/Moved Blue");
  delete_project(f.db, "/lib/never stored");
  EXPECT_FALSE(get_project_row(f.db, "p2"));
}

TEST(Projects, PruneUnseen) {
  CatalogueFixture f;
  // These rows carry mark 1, below the cutoff of 5 used later. The paths include the root itself,
  // a sibling sharing its prefix (/music2), two folders where one name begins the other, and a
  // non-ASCII name.
  for (const char* path : {"/music", "/music/A/x.rpp", "/music/AB/y.rpp", "/music/C/z.rpp", "/music2/w.rpp",
                           "/music/Ünï/v.rpp"}) {
    upsert_session(f.db, session_row(path, 1), 1);
  }
  // Its mark equals the cutoff, and the row survives: only marks strictly below the cutoff are
  // stale.
  upsert_session(f.db, session_row("/music/C/new.rpp", 1), 5);
  upsert_project(f.db, "/music/A", project_meta("a", "A"), 1);
  upsert_project(f.db, "/music/C", project_meta("c", "C"), 1);

  // Kept folders are whole components: /music/A survives, /music/AB does not.
  EXPECT_EQ(prune_unseen(f.db, "/music/", 5, {"/music/A"}), 4u);
  EXPECT_EQ(paths_of(f.db, "sessions"),
            (std::vector<std::string>{"/music", "/music/A/x.rpp", "/music/C/new.rpp", "/music2/w.rpp"}));
  EXPECT_EQ(paths_of(f.db, "projects"), (std::vector<std::string>{"/music/A"}));

  // A vanished folder: everything under it goes, the root row itself and /music2 stay.
  EXPECT_EQ(prune_unseen(f.db, "/music", INT64_MAX, {}), 3u);
  EXPECT_EQ(paths_of(f.db, "sessions"), (std::vector<std::string>{"/music", "/music2/w.rpp"}));
}

// A folder counts as inside itself, and a trailing slash on the parent is ignored. The prefix form
// drops a mixed run of slashes and backslashes, then ends in exactly one slash.
TEST(Projects, PathInsideComparesComponents) {
  EXPECT_TRUE(path_inside("/a/b", "/a/b"));
  EXPECT_TRUE(path_inside("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_inside("/a/bc", "/a/b"));
  EXPECT_EQ(folder_prefix("/music\\//"), "/music/");
}

TEST(Projects, GroupSessions) {
  std::vector<SessionRow> rows = {
      session_row("/p/S/song v2.rpp", 10, "p", 2u, {}, "song"),
      session_row("/p/S/Song v10.rpp", 5, "p", 10u, {}, "Song"),
      session_row("/p/S/song.rpp", 50, "p", {}, {}, "song"),
      session_row("/p/S/song v0.rpp", 60, "p", 0u, {}, "song"),
      session_row("/p/T/song.rpp", 1, "p", {}, {}, "song"),
      session_row("/p/S/song.als", 1, "p", {}, {}, "song"),
      session_row("/p/S/Alpha.rpp", 1, "p", {}, {}, "Alpha"),
  };
  auto families = group_sessions(rows);
  // Seven rows make four families, since folder, daw and the name without regard to case must all
  // agree: four rows join as one family and the other three stand alone.
  ASSERT_EQ(families.size(), 4u);
  EXPECT_EQ(families[0].base_name, "Alpha");
  // Equal lower-case names keep the (dir, name, daw) order: /p/S ableton, /p/S reaper, /p/T.
  EXPECT_EQ(families[1].daw, "ableton");
  EXPECT_EQ(families[2].daw, "reaper");
  // Version outranks time: v10 has the oldest time of its family, 5, yet is the latest, and the
  // family takes its spelling "Song" from that row.
  EXPECT_EQ(families[2].latest.version, 10u);
  EXPECT_EQ(families[2].base_name, "Song");
  std::vector<std::string> order;
  for (const auto& row : families[2].versions) order.push_back(row.name);
  // Versions as numbers; no version counts as 0 and then newer first.
  EXPECT_EQ(order, (std::vector<std::string>{"Song v10.rpp", "song v2.rpp", "song v0.rpp", "song.rpp"}));
  EXPECT_EQ(families[3].latest.dir, "/p/T");
  EXPECT_TRUE(group_sessions({}).empty());
}

// Audacity stopped in the middle of saving version 2: the file holds no project, so it is listed
// but version 1 stays the one to open.
TEST(Projects, ADamagedSessionIsNeverTheLatest) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path broken = dir / "Fourth Song_v002.aup3";
  // 64 KiB of zero bytes, enough for the file to exist with a size but without any readable
  // content. Version 1 is not written to disk, so a file that is absent doesn't lose its place as
  // latest here.
  test::write_file(broken, std::string(1 << 16, '\0'));
  auto v2 = session_row(broken.string(), 20, "p", 2u, {}, "Fourth Song");
  auto v1 = session_row((dir / "Fourth Song_v001.aup3").string(), 10, "p", 1u, {}, "Fourth Song");
  v2.daw = v1.daw = "audacity";
  auto families = group_sessions({v2, v1});
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].latest.path, v1.path);
  EXPECT_EQ(families[0].versions.size(), 2u);
}

TEST(Projects, ListProjectsFiguresAndOrder) {
  CatalogueFixture f;
  ProjectMeta a = project_meta("a", "A", "beta");
  // The four stages vary in word, letter case and trailing space; exactly two of them count as
  // done below.
  a.units = {{"01", "x", "Done", "01 x"},
             {"02", "y", "done", "02 y"},
             {"03", "z", "Approved ", "03 z"},
             {"04", "w", "Published", "04 w"}};
  upsert_project(f.db, "/lib/A", a, 1);
  upsert_project(f.db, "/lib/B", project_meta("b", "B", "Beta"), 1);
  upsert_project(f.db, "/lib/C", project_meta("c", "C", "alpha"), 1);
  upsert_project(f.db, "/lib/D", project_meta("d", "D", "Émile"), 1);
  upsert_project(f.db, "/lib/E", project_meta("e", "E", "zed"), 1);
  // The strip covers 42 days, and its start is exclusive: a session at exactly this instant is
  // left out, one second later falls in slot 0.
  int64_t since = kNow - 42 * 86400;
  upsert_session(f.db, session_row("/lib/A/1.rpp", since, "a"), 1);       // not counted
  upsert_session(f.db, session_row("/lib/A/2.rpp", since + 1, "a"), 1);   // first day
  upsert_session(f.db, session_row("/lib/A/3.als", kNow + 999, "a"), 1);  // future: last day
  upsert_session(f.db, session_row("/lib/B/1.rpp", kNow + 5000, "b"), 1);
  upsert_session(f.db, session_row("/lib/C/1.rpp", kNow - 86400 * 2, "c"), 1);

  auto list = list_projects(f.db, fixed_now);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.project.meta.id);
  // Clients any case: alpha, then beta/Beta by newest session, then zed, then Émile (bytes).
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a", "e", "d"}));

  const auto& sa = list[2];
  // The session outside the strip still counts towards the total; the window limits only the
  // activity.
  EXPECT_EQ(sa.session_count, 3u);
  EXPECT_EQ(sa.daws, (std::vector<std::string>{"ableton", "reaper"}));
  EXPECT_EQ(sa.last_modified, kNow + 999);
  EXPECT_EQ(sa.units_done, 2u);
  EXPECT_EQ(sa.units_total, 4u);
  EXPECT_EQ(sa.activity[0], 1u);
  EXPECT_EQ(sa.activity[41], 1u);
  EXPECT_EQ(list[1].activity[41], 1u);
  // Two days before now is 40 whole days after the start, hence slot 40. Times past the end are
  // held in slot 41.
  EXPECT_EQ(list[0].activity[40], 1u);

  const auto& se = list[3];
  // Comparing from "path" onwards skips the record itself and pins key order, plus null rather
  // than 0 for a project without sessions.
  EXPECT_EQ(
      project_summary_json(se).dump().substr(project_summary_json(se).dump().find("\"path\"")),
      R"("path":"/lib/E","sessionCount":0,"daws":[],"lastModified":null,"unitsDone":0,"unitsTotal":0,)"
      R"("activity":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
  CatalogueFixture empty;
  EXPECT_TRUE(list_projects(empty.db).empty());
}

// The two spellings of the client compare equal, so the session decides. Id, name and path would
// each put A first, so B leading shows that having a session matters.
TEST(Projects, ProjectWithoutSessionsSortsLastInItsClient) {
  CatalogueFixture f;
  upsert_project(f.db, "/lib/A", project_meta("a", "A", "Acme"), 1);
  upsert_project(f.db, "/lib/B", project_meta("b", "B", "acme"), 1);
  upsert_session(f.db, session_row("/lib/B/1.rpp", 5, "b"), 1);
  auto list = list_projects(f.db, fixed_now);
  EXPECT_EQ(list[0].project.meta.id, "b");
  EXPECT_EQ(list[1].project.meta.id, "a");
}

TEST(Projects, GetProjectSplitsUnits) {
  CatalogueFixture f;
  ProjectMeta meta = project_meta("p", "P");
  // The third unit repeats the first one's folder, so its sessions could match twice; the first
  // unit takes them.
  meta.units = {{"01", "One", "Mixing", "01 One"},
                {"02", "Two", "Writing", "02 Two"},
                {"03", "Again", "Writing", "01 One"}};
  upsert_project(f.db, "/lib/P", meta, 1);
  upsert_session(f.db, session_row("/lib/P/Sessions/01 One/a v1.rpp", 1, "p", 1u, "01 One", "a"), 1);
  upsert_session(f.db, session_row("/lib/P/Sessions/01 One/a v2.rpp", 2, "p", 2u, "01 One", "a"), 1);
  upsert_session(f.db, session_row("/lib/P/Sessions/99 Gone/b.rpp", 3, "p", {}, "99 Gone"), 1);
  upsert_session(f.db, session_row("/lib/P/c.rpp", 4, "p"), 1);
  upsert_session(f.db, session_row("/lib/Q/d.rpp", 4, "q"), 1);

  auto detail = get_project(f.db, "p");
  ASSERT_EQ(detail.units.size(), 3u);
  ASSERT_EQ(detail.units[0].sessions.size(), 1u);
  // Sessions within a unit are grouped into families, so two files give one entry with two
  // versions.
  EXPECT_EQ(detail.units[0].sessions[0].versions.size(), 2u);
  EXPECT_EQ(detail.units[0].sessions[0].latest.version, 2u);
  EXPECT_TRUE(detail.units[1].sessions.empty());
  EXPECT_TRUE(detail.units[2].sessions.empty());  // a repeated folder gets nothing
  // A session whose folder matches no unit and one with no unit folder both land here, so neither
  // is lost from the detail. The session of project q is absent.
  ASSERT_EQ(detail.other_sessions.size(), 2u);
  EXPECT_EQ(detail.other_sessions[0].base_name, "b");
  EXPECT_EQ(detail.other_sessions[1].base_name, "c");

  auto json = project_detail_json(detail);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Iteration follows the stored key order, so this fails if a key is moved as well as renamed.
  EXPECT_EQ(keys, (std::vector<std::string>{"meta", "path", "units", "otherSessions"}));
  EXPECT_EQ(json["units"][1].dump(),
            R"({"unit":{"number":"02","name":"Two","stage":"Writing","folder":"02 Two"},"sessions":[]})");
  EXPECT_EQ(json["otherSessions"][0].begin().key(), "baseName");

  // Written as try and catch because the message text is checked too, not just the type.
  try {
    get_project(f.db, "nope");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Project not found");
  }
}

}  // namespace
}  // namespace vellora
