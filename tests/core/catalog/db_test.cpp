#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <set>
#include <thread>

#include "core/catalog/catalogue.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

std::vector<std::string> schema_objects(Connection& db, const char* type) {
  auto statement =
      db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  statement.bind(1, type);
  std::vector<std::string> names;
  while (statement.step()) names.push_back(statement.column_text(0));
  return names;
}

TEST(Catalogue, FirstOpenCreatesEveryTableAndIndexInWalModeAndReopeningChangesNothing) {
  test::TempDir dir;
  auto path = dir / "data" / "nested" / "index.sqlite";
  {
    auto db = open_catalogue(path);
    EXPECT_EQ(schema_objects(db, "table"), (std::vector<std::string>{"backups",
                                                                     "deliveries",
                                                                     "ignored",
                                                                     "inbox",
                                                                     "journal",
                                                                     "list_origin",
                                                                     "notes",
                                                                     "parse_cache",
                                                                     "project_changes",
                                                                     "project_search",
                                                                     "project_search_config",
                                                                     "project_search_content",
                                                                     "project_search_data",
                                                                     "project_search_docsize",
                                                                     "project_search_idx",
                                                                     "projects",
                                                                     "roots",
                                                                     "search_pending",
                                                                     "session_changes",
                                                                     "session_search",
                                                                     "session_search_config",
                                                                     "session_search_content",
                                                                     "session_search_data",
                                                                     "session_search_docsize",
                                                                     "session_search_idx",
                                                                     "sessions",
                                                                     "settings"}));
    EXPECT_EQ(schema_objects(db, "index"),
              (std::vector<std::string>{"deliveries_project", "notes_session", "sessions_daw", "sessions_dir",
                                        "sessions_modified", "sessions_project"}));
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.column_text(0), "wal");
    db.execute("INSERT INTO settings(key, value) VALUES (?1, ?2)", "theme", "dark");
  }
  auto schema_text = [&] {
    auto db = open_catalogue(path);
    auto statement = db.prepare("SELECT group_concat(type || name || sql, '|') FROM sqlite_master");
    EXPECT_TRUE(statement.step());
    return statement.column_text(0);
  };
  auto before = schema_text();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(schema_text(), before);
  auto db = open_catalogue(path);
  auto rows = db.prepare("SELECT value FROM settings WHERE key = 'theme'");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(0), "dark");
}

TEST(Catalogue, ExistingTableWithOtherColumnsIsLeftAlone) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  {
    Connection raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    raw.execute_batch("CREATE TABLE roots (id INTEGER PRIMARY KEY, place TEXT);");
  }
  auto db = open_catalogue(path);
  EXPECT_EQ(db.execute("INSERT INTO roots(place) VALUES (?1)", "/x"), 1);
  try {
    db.execute("INSERT INTO roots(path, kind) VALUES (?1, ?2)", "/x", "library");
    FAIL() << "a missing column must fail";
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("no column named path"), std::string::npos) << e.what();
  }
}

int64_t user_version(Connection& db) {
  auto query = db.prepare("PRAGMA user_version");
  EXPECT_TRUE(query.step());
  return query.column_int64(0);
}

TEST(CatalogueVersion, NewCatalogueCarriesTheCurrentVersion) {
  test::TempDir dir;
  auto db = open_catalogue(dir / "index.sqlite");
  EXPECT_EQ(user_version(db), kCatalogueSchemaVersion);
}

// A catalogue of the releases before versions were kept has the same tables and version 0.
TEST(CatalogueVersion, VersionZeroCatalogueOpensWithItsRowsAndMovesToTheCurrentVersion) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  std::vector<std::string> tables_before;
  {
    auto db = open_catalogue(path);
    db.execute("INSERT INTO settings(key, value) VALUES (?1, ?2)", "theme", "light");
    db.execute("INSERT INTO roots(path, kind) VALUES (?1, ?2)", "/music", "library");
    db.execute("INSERT INTO projects(id, path, meta_json) VALUES (?1, ?2, ?3)", "p1", "/music/A", "{}");
    db.execute("INSERT INTO notes(session_path, body, created_at) VALUES (?1, ?2, ?3)", "/music/A/a.rpp",
               "hi", "2025-01-01T00:00:00+00:00");
    test::drop_card_columns(db);
    db.execute_batch("PRAGMA user_version = 0");
    tables_before = schema_objects(db, "table");
  }
  auto db = open_catalogue(path);
  EXPECT_EQ(user_version(db), kCatalogueSchemaVersion);
  EXPECT_EQ(schema_objects(db, "table"), tables_before);
  auto rows = db.prepare(
      "SELECT (SELECT value FROM settings WHERE key = 'theme'), (SELECT path FROM roots), "
      "(SELECT path FROM projects WHERE id = 'p1'), (SELECT body FROM notes)");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(0), "light");
  EXPECT_EQ(rows.column_text(1), "/music");
  EXPECT_EQ(rows.column_text(2), "/music/A");
  EXPECT_EQ(rows.column_text(3), "hi");
}

// A version 2 catalogue gains the search index over the rows it already holds.
TEST(CatalogueVersion, VersionTwoCatalogueGetsItsRowsIndexedForSearch) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  {
    auto db = open_catalogue(path);
    db.execute(
        "INSERT INTO projects(id, path, meta_json) VALUES ('p1', '/m/A', '{\"name\":\"Northern Lights\"}')");
    db.execute(
        "INSERT INTO sessions(path, daw, name, base_name, dir, modified, project_id) VALUES "
        "('/m/A/Song.rpp', 'reaper', 'Song.rpp', 'Song', '/m/A', 2, 'p1'), "
        "('/m/B/Other Take.rpp', 'reaper', 'Other Take.rpp', 'Other Take', '/m/B', 1, NULL)");
    test::drop_card_columns(db);
    db.execute_batch(
        "DROP TRIGGER sessions_search_insert; DROP TRIGGER sessions_search_update; "
        "DROP TRIGGER projects_search_insert; DROP TRIGGER projects_search_update; "
        "DROP TABLE session_search; DROP TABLE project_search; DROP TABLE search_pending; "
        "PRAGMA user_version = 2");
  }
  auto db = open_catalogue(path);
  EXPECT_EQ(user_version(db), kCatalogueSchemaVersion);
  auto indexed = [&](const char* sql) {
    auto q = db.prepare(sql);
    EXPECT_TRUE(q.step());
    return q.column_text(0);
  };
  EXPECT_EQ(indexed("SELECT path FROM session_search WHERE session_search MATCH '\"her\" AND \"tak\"'"),
            "/m/B/Other Take.rpp");
  EXPECT_EQ(indexed("SELECT id FROM project_search WHERE project_search MATCH '\"nor\" AND \"ern\"'"), "p1");
}

TEST(CatalogueVersion, NewerCatalogueIsRefusedAndLeftUntouched) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  {
    Connection raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    raw.execute_batch("CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept');");
    raw.execute_batch("PRAGMA user_version = " + std::to_string(kCatalogueSchemaVersion + 1));
  }
  try {
    open_catalogue(path);
    FAIL() << "a catalogue of a newer version must be refused";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "opening index " + path.string() +
                                         ": the catalogue was made by a newer version of Vellora (schema " +
                                         std::to_string(kCatalogueSchemaVersion + 1) +
                                         "; this version reads up to " +
                                         std::to_string(kCatalogueSchemaVersion) +
                                         "): update Vellora to open it; the file was left as it is");
  }
  Connection raw(path, SQLITE_OPEN_READWRITE);
  EXPECT_EQ(user_version(raw), kCatalogueSchemaVersion + 1);
  EXPECT_EQ(schema_objects(raw, "table"), std::vector<std::string>{"future"});
  auto mode = raw.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.column_text(0), "delete");
  auto kept = raw.prepare("SELECT x FROM future");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.column_text(0), "kept");
}

TEST(Catalogue, UncreatableParentFolderGivesTheSystemMessageAlone) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  try {
    open_catalogue(dir / "file" / "sub" / "index.sqlite");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find("opening index"), std::string::npos) << e.what();
  }
}

TEST(Catalogue, UnopenableFileInAnExistingFolderSaysOpeningIndex) {
  test::TempDir dir;
  // A folder where the file should be cannot be opened as a database, even by root.
  std::filesystem::create_directory(dir / "index.sqlite");
  try {
    open_catalogue(dir / "index.sqlite");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("opening index " + (dir / "index.sqlite").string() + ": ", 0), 0u)
        << e.what();
  }
}

TEST(Statement, BindsNumberedParametersAndReadsTypedColumns) {
  test::TempDir dir;
  auto db = open_catalogue(dir / "index.sqlite");
  db.execute("CREATE TABLE t (a, b, c, d)");
  db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", int64_t{-5}, std::string("text"), std::optional<int>(),
             4294967296ull);
  auto row = db.prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_int64(0), -5);
  EXPECT_EQ(row.column_text(1), "text");
  EXPECT_EQ(row.column_optional_text(2), std::nullopt);
  EXPECT_EQ(row.column_optional_int64(2), std::nullopt);
  EXPECT_EQ(row.column_int64(3), 4294967296);
  // Strict reads: a wrong stored type or an out-of-range value is an error, never a guess.
  EXPECT_THROW(row.column_text(0), Error);
  EXPECT_THROW(row.column_int64(1), Error);
  EXPECT_THROW(row.column_uint32(0), Error);
  EXPECT_THROW(row.column_uint32(3), Error);
  EXPECT_FALSE(row.step());
  EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), Error);
  EXPECT_THROW(db.execute("INSERT INTO t VALUES (?1)", uint64_t{1} << 63), Error);
}

TEST(Statement, CachedStatementIsPreparedOnceAndComesBackClean) {
  test::TempDir dir;
  auto db = open_catalogue(dir / "index.sqlite");
  db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v)");
  const char* insert = "INSERT INTO t(k, v) VALUES (?1, ?2)";
  const char* select = "SELECT k, v FROM t ORDER BY k";
  sqlite3_stmt* handle = nullptr;
  {
    auto statement = db.cached(insert);
    handle = statement->handle();
    statement->bind_all(1, "one").run();
  }
  // Bindings left by the last use never reach the next one: ?2 is NULL unless bound again.
  {
    auto statement = db.cached(insert);
    EXPECT_EQ(statement->handle(), handle);
    statement->bind(1, 2).run();
  }
  // A failed run (duplicate key) leaves the statement usable for the next row.
  EXPECT_THROW(db.execute_cached(insert, 1, "again"), SqliteError);
  EXPECT_EQ(db.execute_cached(insert, 3, "three"), 1);
  {
    auto statement = db.cached(insert);
    EXPECT_EQ(statement->handle(), handle);
  }
  // A query dropped after one row starts from the first row next time, and holds nothing open.
  {
    auto statement = db.cached(select);
    ASSERT_TRUE(statement->step());
    EXPECT_EQ(statement->column_int64(0), 1);
  }
  {
    auto statement = db.cached(select);
    EXPECT_EQ(sqlite3_stmt_busy(statement->handle()), 0);
    std::vector<std::pair<int64_t, std::optional<std::string>>> rows;
    while (statement->step())
      rows.emplace_back(statement->column_int64(0), statement->column_optional_text(1));
    EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::optional<std::string>>>{
                        {1, "one"}, {2, std::nullopt}, {3, "three"}}));
  }
  // The same SQL asked for while lent (a nested call) gets a statement of its own.
  {
    auto outer = db.cached(select);
    ASSERT_TRUE(outer->step());
    auto inner = db.cached(select);
    EXPECT_NE(inner->handle(), outer->handle());
    ASSERT_TRUE(inner->step());
    EXPECT_EQ(inner->column_int64(0), 1);
    ASSERT_TRUE(outer->step());
    EXPECT_EQ(outer->column_int64(0), 2);
  }
  // SQL that does not prepare fails every time and leaves no slot behind.
  EXPECT_THROW(db.cached("SELEC 1"), SqliteError);
  EXPECT_THROW(db.cached("SELEC 1"), SqliteError);
  EXPECT_THROW(db.cached("SELECT 1; SELECT 2"), Error);
  // The cache moves with its connection.
  Connection moved = std::move(db);
  EXPECT_EQ(moved.cached(insert)->handle(), handle);
}

TEST(Pool, FivePooledJobsOpenFiveConnectionsAndLeaveFourIdle) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  ConnectionPool pool;
  std::barrier all_taken(5);
  std::mutex mutex;
  std::set<sqlite3*> handles;
  std::vector<std::thread> jobs;
  for (int i = 0; i < 5; ++i) {
    jobs.emplace_back([&] {
      PooledConnection db(pool, path);
      db->execute("INSERT OR REPLACE INTO settings(key, value) VALUES ('k', 'v')");
      {
        std::lock_guard lock(mutex);
        handles.insert(db->handle());
      }
      all_taken.arrive_and_wait();
    });
  }
  for (auto& job : jobs) job.join();
  EXPECT_EQ(handles.size(), 5u);
  EXPECT_EQ(pool.idle_count(), kPoolMaxIdle);

  // Last in, first out; a job whose statement fails still gives its connection back.
  sqlite3* reused = nullptr;
  {
    PooledConnection db(pool, path);
    reused = db->handle();
    EXPECT_EQ(pool.idle_count(), 3u);
    EXPECT_THROW(db->execute("SELECT * FROM no_such_table"), SqliteError);
  }
  EXPECT_EQ(pool.idle_count(), 4u);
  PooledConnection again(pool, path);
  EXPECT_EQ(again->handle(), reused);
}

TEST(Pool, ConnectionLeftInATransactionIsRolledBackBeforeReuse) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  ConnectionPool pool;
  {
    PooledConnection db(pool, path);
    db->execute_batch("BEGIN; INSERT INTO settings(key, value) VALUES ('half', 'done');");
  }
  PooledConnection db(pool, path);
  EXPECT_FALSE(db->in_transaction());
  auto count = db->prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 0);
}

TEST(Catalogue, SecondWriterWaitsForTheBusyTimeoutThenFails) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  auto first = open_catalogue(path);
  auto second = open_catalogue(path);
  first.execute_batch("BEGIN IMMEDIATE; INSERT INTO settings(key, value) VALUES ('a', '1');");

  // Readers are not blocked by the writer in write-ahead-log mode.
  auto read = second.prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_int64(0), 0);
  read.reset();

  auto started = std::chrono::steady_clock::now();
  try {
    second.execute("INSERT INTO settings(key, value) VALUES ('b', '2')");
    FAIL() << "the second writer must fail while the first holds the lock";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_BUSY);
    EXPECT_EQ(e.message(), "database is locked");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));

  // Once the first commits, the second writes after waiting for it.
  std::thread writer([&] { second.execute("INSERT INTO settings(key, value) VALUES ('b', '2')"); });
  first.execute_batch("COMMIT;");
  writer.join();
  auto count = first.prepare("SELECT count(*) FROM settings");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 2);
}

}  // namespace
}  // namespace vellora
