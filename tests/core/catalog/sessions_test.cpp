/*
 * Checks how catalogued sessions are stored, searched, looked up, deleted and written as JSON,
 * using catalogues the tests fill themselves. Rows go in through the upsert functions with chosen
 * modification times, so the expected order of a result follows from those times and from how each
 * row matched. The search tests compare file names alone, while the lookup tests compare whole
 * rows. Raw SQL is used to inspect stored columns directly and to make rows that the upserts would
 * not produce.
 */
#include "core/catalog/sessions.h"

#include <gtest/gtest.h>

#include "core/catalog/projects.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

using test::CatalogueFixture;
using test::project_meta;
using test::session_row;

// Keeps the order of the rows, so one vector comparison checks both which sessions were found and
// how they were sorted.
std::vector<std::string> names(const std::vector<SessionRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.name);
  return out;
}

class SessionSearch : public ::testing::Test {
 protected:
  // The modification times fall from 50 to 1 in the order of insertion, so a newest-first result
  // lists the sessions in the order written here.
  void SetUp() override {
    ProjectMeta meta = project_meta("p1", "Blue", "Acme Records");
    upsert_project(f.db, "/lib/Blue", meta, 1);
    upsert_session(f.db, session_row("/lib/Blue/Final MIX.rpp", 50, "p1"), 1);
    upsert_session(f.db, session_row("/lib/Blue/50% mix.rpp", 40, "p1"), 1);
    upsert_session(f.db, session_row("/lib/loose/a_b.rpp", 30), 1);
    // This name is the decoy for two searches: it would match "a_b" if the underscore stood for
    // any character, and "50%" if the percent sign were a wildcard.
    upsert_session(f.db, session_row("/lib/loose/axb 50.rpp", 20), 1);
    upsert_session(f.db, session_row("/lib/loose/back\\slash.als", 10), 1);
    upsert_session(f.db, session_row("/lib/loose/Énorme.rpp", 5), 1);
    // A session whose project row is missing is still found by its own name.
    upsert_session(f.db, session_row("/lib/gone/orphan.rpp", 1, "no-such-project"), 1);
  }
  std::vector<std::string> search(std::string_view text, std::optional<std::string> daw = {},
                                  uint32_t limit = 400) {
    return names(search_sessions_query(f.db, text, daw, limit));
  }
  CatalogueFixture f;
};

TEST_F(SessionSearch, EmptyTextListsEverythingNewestFirst) {
  auto all = std::vector<std::string>{"Final MIX.rpp",   "50% mix.rpp", "a_b.rpp",   "axb 50.rpp",
                                      "back\\slash.als", "Énorme.rpp",  "orphan.rpp"};
  EXPECT_EQ(search(""), all);
  // Spaces, tabs and the no-break space U+00A0 are blank, so this text acts as an empty search.
  EXPECT_EQ(search(" \t\u00a0"), all);
  EXPECT_EQ(search("", {}, 2), (std::vector<std::string>{"Final MIX.rpp", "50% mix.rpp"}));
  // A limit of zero means no rows; it is not a way to ask for an unlimited list.
  EXPECT_TRUE(search("", {}, 0).empty());
}

TEST_F(SessionSearch, WildcardsAreLiteral) {
  EXPECT_EQ(search("50%"), (std::vector<std::string>{"50% mix.rpp"}));
  EXPECT_EQ(search("a_b"), (std::vector<std::string>{"a_b.rpp"}));
  EXPECT_EQ(search("\\"), (std::vector<std::string>{"back\\slash.als"}));
  // Without the C++ escapes, the input a\%_ becomes a\\\%\_: the backslash is doubled, and the
  // percent sign and the underscore each get a backslash in front.
  EXPECT_EQ(escape_like("a\\%_"), "a\\\\\\%\\_");
}

TEST_F(SessionSearch, CaseAndRecordMatches) {
  EXPECT_EQ(search("mix"), (std::vector<std::string>{"Final MIX.rpp", "50% mix.rpp"}));
  EXPECT_TRUE(search("énorme").empty());  // only ASCII letters ignore case
  // Text only in the client's name, or a key of the stored record, finds the project's sessions.
  EXPECT_EQ(search("acme"), (std::vector<std::string>{"Final MIX.rpp", "50% mix.rpp"}));
  EXPECT_EQ(search("client"), (std::vector<std::string>{"Final MIX.rpp", "50% mix.rpp"}));
  EXPECT_EQ(search("orphan"), (std::vector<std::string>{"orphan.rpp"}));
  // The text matches the folder of four sessions, and the program filter then leaves only the .als
  // file.
  EXPECT_EQ(search("loose", std::string("ableton")), (std::vector<std::string>{"back\\slash.als"}));
  // An empty program name is still a filter and matches no row. Only an absent value turns the
  // filter off.
  EXPECT_TRUE(search("", std::string("")).empty());
  EXPECT_TRUE(search("", std::string("cubase")).empty());
}

// Matches through the project's record (its client, its stage names) come after sessions whose
// own name or folder matches, however new they are; on either path of the search.
TEST(SessionSearchOrder, OwnNameOrFolderFirst) {
  CatalogueFixture f;
  upsert_project(f.db, "/lib/Mixhaus/Song", project_meta("p2", "Song", "Mixhaus"), 1);
  upsert_session(f.db, session_row("/lib/Mixhaus/Song/Take.rpp", 90, "p2"), 1);
  upsert_session(f.db, session_row("/lib/Mixhaus/Song/Take 2.rpp", 80, "p2"), 1);
  upsert_session(f.db, session_row("/lib/loose/Old mix.rpp", 10), 1);
  upsert_session(f.db, session_row("/lib/Mixes/Night.rpp", 5), 1);
  // One text has three characters and the other two. Both must give the same order, whichever way
  // the search handles them.
  for (const char* text : {"mix", "mi"}) {
    SCOPED_TRACE(text);
    // The two Take sessions have "mix" in their folder as well as in their client's name, so they
    // count as direct matches. All four are therefore sorted by time alone: 90, 80, 10, 5.
    EXPECT_EQ(names(search_sessions_query(f.db, text, std::nullopt, 400)),
              (std::vector<std::string>{"Take.rpp", "Take 2.rpp", "Old mix.rpp", "Night.rpp"}));
  }
  upsert_project(f.db, "/lib/Blue", project_meta("p3", "Blue", "Acme Mixers"), 1);
  // This is the newest session of all, at 100, but only its client "Acme Mixers" contains the
  // text, so it has to come last.
  upsert_session(f.db, session_row("/lib/Blue/Intro.rpp", 100, "p3"), 1);
  for (const char* text : {"mix", "mi"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(names(search_sessions_query(f.db, text, std::nullopt, 400)),
              (std::vector<std::string>{"Take.rpp", "Take 2.rpp", "Old mix.rpp", "Night.rpp", "Intro.rpp"}));
    // The limit cuts the list after ranking. If the newest rows were taken first, Intro.rpp would
    // push out one of the direct matches.
    EXPECT_EQ(names(search_sessions_query(f.db, text, std::nullopt, 4)),
              (std::vector<std::string>{"Take.rpp", "Take 2.rpp", "Old mix.rpp", "Night.rpp"}));
    EXPECT_EQ(names(search_sessions_query(f.db, text, std::nullopt, 5)).back(), "Intro.rpp");
  }
}

TEST(SearchLimit, CapsAndDefault) {
  EXPECT_EQ(search_limit(std::nullopt), 400u);
  // Requests above 2000 are cut down to 2000, while smaller ones, zero included, pass unchanged.
  EXPECT_EQ(search_limit(5000u), 2000u);
  EXPECT_EQ(search_limit(8u), 8u);
  EXPECT_EQ(search_limit(0u), 0u);
}

TEST(Sessions, UpsertDeleteAndLookups) {
  CatalogueFixture f;
  auto row = session_row("/lib/A/Song v2.rpp", 100, {}, 2u, {}, "Song");
  upsert_session(f.db, row, 1);
  row.modified = 200;
  row.project_id = "p";
  // The path identifies the row, so this second write replaces the time, the project and the seen
  // value in place. The count below stays 1 and seen moves from 1 to 7.
  upsert_session(f.db, row, 7);
  EXPECT_EQ(get_session(f.db, row.path), row);
  auto seen = f.db.prepare("SELECT COUNT(*), MAX(seen) FROM sessions");
  ASSERT_TRUE(seen.step());
  EXPECT_EQ(seen.column_int64(0), 1);
  EXPECT_EQ(seen.column_int64(1), 7);

  EXPECT_EQ(sessions_in_dir(f.db, "/lib/A").size(), 1u);
  // The folder is compared as exact text, so a trailing slash finds nothing.
  EXPECT_TRUE(sessions_in_dir(f.db, "/lib/A/").empty());
  EXPECT_EQ(sessions_of_daw(f.db, "reaper").size(), 1u);
  // The last argument is an inclusive lower bound on the modification time: 200 still finds the
  // row, 201 does not.
  EXPECT_EQ(latest_session_of_daw(f.db, "reaper", 200), row);
  EXPECT_FALSE(latest_session_of_daw(f.db, "reaper", 201));

  // Deleting a session must also clear the parse cache entry for its path. Deleting a path that
  // was never stored does nothing and raises no error.
  f.db.execute("INSERT INTO parse_cache(path, modified, json) VALUES (?1, 1, '{}')", row.path);
  delete_session(f.db, row.path);
  delete_session(f.db, "/never/stored.rpp");
  EXPECT_FALSE(get_session(f.db, row.path));
  auto cache = f.db.prepare("SELECT COUNT(*) FROM parse_cache");
  ASSERT_TRUE(cache.step());
  EXPECT_EQ(cache.column_int64(0), 0);
}

TEST(Sessions, JsonFormKeepsEveryKey) {
  auto row = session_row("/lib/loose/a.rpp", 5);
  EXPECT_EQ(session_json(row).dump(),
            R"({"path":"/lib/loose/a.rpp","daw":"reaper","name":"a.rpp","baseName":"a","version":null,)"
            R"("dir":"/lib/loose","size":100,"modified":5,"projectId":null,"unitFolder":null})");
}

TEST(Sessions, RowsMapByColumnNameAndFailWhole) {
  CatalogueFixture f;
  upsert_session(f.db, session_row("/a/x.rpp", 1), 1);
  // Extra and reordered columns map just as well.
  auto statement = f.db.prepare("SELECT seen, unit_folder, s.* FROM sessions s");
  auto rows = collect_session_rows(statement);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "x.rpp");
  // A row of the wrong kind fails the whole call.
  f.db.execute(
      "INSERT INTO sessions(path, daw, name, base_name, dir, size, modified, seen) "
      "VALUES ('/a/y.rpp', 'reaper', 'y.rpp', 'y', '/a', 'big', 2, 1)");
  // Sorting by time puts the good row first, so the error arises after one row has already been
  // mapped. The caller gets an exception and no partial list.
  auto broken = f.db.prepare("SELECT * FROM sessions ORDER BY modified");
  EXPECT_THROW(collect_session_rows(broken), Error);
  auto missing = f.db.prepare("SELECT path FROM sessions");
  EXPECT_THROW(collect_session_rows(missing), Error);
}

}  // namespace
}  // namespace vellora
