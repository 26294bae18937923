/*
 * Checks the row functions for roots, inbox files, journal batches, backups and deliveries on a
 * new catalogue database in each test. Some tables are written through their own insert functions,
 * while others are filled with raw SQL so that only the reading side is under test. Rows are then
 * read back into structs and, for several of them, written as JSON, whose text is compared
 * exactly, including the order of keys. The tests also settle which damaged values are tolerated
 * within a row and which make a whole read fail.
 */
#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/catalog/backups_table.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/deliveries_table.h"
#include "core/catalog/inbox_table.h"
#include "core/catalog/journal_table.h"
#include "core/catalog/roots_table.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

class RowsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Opened from a path inside dir_, so it must be declared after it. It is also closed before the
  // directory object is destroyed.
  Connection db_ = open_catalogue(dir_ / "index.sqlite");
};

TEST_F(RowsTest, RootInsertKeepsTheIdAndUpdatesTheKind) {
  auto first = insert_root(db_, "/music/a", "library");
  auto other = insert_root(db_, "/music/b", "library");
  EXPECT_NE(first.id, other.id);
  // The path identifies a root. Adding it again changes the kind but keeps the id, so anything
  // that refers to the id stays valid.
  auto again = insert_root(db_, "/music/a", "index");
  EXPECT_EQ(again, (RootRow{first.id, "/music/a", "index"}));
  EXPECT_EQ(insert_root(db_, "/music/a", "index"), again);
  // An unknown kind is refused with a database error and leaves no row behind, so the list below
  // still has two roots.
  EXPECT_THROW(insert_root(db_, "/music/c", "archive"), SqliteError);
  EXPECT_EQ(list_root_rows(db_).size(), 2u);
  EXPECT_EQ(to_json(again).dump(),
            R"({"id":)" + std::to_string(first.id) + R"(,"path":"/music/a","kind":"index"})");
}

TEST_F(RowsTest, RootsListByKindThenPath) {
  insert_root(db_, "/a", "library");
  insert_root(db_, "/z", "index");
  insert_root(db_, "/B", "library");
  insert_root(db_, "/\xC3\xA9", "library");
  insert_root(db_, "/b", "library");
  std::vector<std::string> order;
  for (const auto& row : list_root_rows(db_)) order.push_back(row.kind + ":" + row.path);
  // The kind sorts first, then the path by bytes: "/B" comes before "/a" because capitals have
  // lower codes, and the path with bytes above 0x7F comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"index:/z", "library:/B", "library:/a", "library:/b",
                                             "library:/\xC3\xA9"}));
}

// `list_roots` and `add_root` answer through this one writer, so a root whose folder name is
// not valid UTF-8 reads the same in both.
TEST_F(RowsTest, RootJsonReplacesBytesThatAreNotUtf8) {
  RootRow root = insert_root(db_, "/Drive/Mix\xFF", "index");
  // The single byte FF is not valid UTF-8 and becomes the three bytes EF BF BD, the replacement
  // character U+FFFD. The id is 1 because this is the first root in a new database.
  EXPECT_EQ(to_json(root).dump(), "{\"id\":1,\"path\":\"/Drive/Mix\xEF\xBF\xBD\",\"kind\":\"index\"}");
  EXPECT_EQ(to_json(list_root_rows(db_).at(0)), to_json(root));
}

TEST_F(RowsTest, InboxRowIsReplacedWhole) {
  EXPECT_EQ(get_inbox_status(db_, "/in/a.wav"), std::nullopt);
  upsert_inbox(db_, "/in/a.wav", "filed", std::string("p1"), std::string("/p/Media/a.wav"), 100);
  EXPECT_EQ(get_inbox_status(db_, "/in/a.wav"), (InboxStatus{"filed", 100, "/p/Media/a.wav"}));
  // Absent values overwrite the earlier ones, so an ignored file does not keep the project and
  // target from when it was filed.
  upsert_inbox(db_, "/in/a.wav", "ignored", std::nullopt, std::nullopt, 200);
  // Writing the same status again still moves the time, from 200 to 300.
  upsert_inbox(db_, "/in/a.wav", "ignored", std::nullopt, std::nullopt, 300);
  EXPECT_EQ(get_inbox_status(db_, "/in/a.wav"), (InboxStatus{"ignored", 300, std::nullopt}));
  // max() skips nulls and is null only when no row has a value, so these checks show that both
  // columns were really cleared.
  auto row = db_.prepare("SELECT count(*), max(project_id), max(filed_to) FROM inbox");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_int64(0), 1);
  EXPECT_TRUE(row.is_null(1));
  EXPECT_TRUE(row.is_null(2));

  // Without a time argument the row gets the current time. Reading the clock before and after
  // gives bounds that hold even if a second passes in between.
  auto before = unix_now();
  upsert_inbox(db_, "/in/b.wav", "ignored", std::nullopt, std::nullopt);
  auto stamped = get_inbox_status(db_, "/in/b.wav");
  ASSERT_TRUE(stamped);
  EXPECT_GE(stamped->updated_at, before);
  EXPECT_LE(stamped->updated_at, unix_now());
}

TEST_F(RowsTest, JournalEntriesCountOperationsAndReadUndone) {
  // The count is the number of top-level elements, of whatever type, in a valid JSON array. An
  // object, a cut-off array or text after the closing bracket counts as 0, and the entry is still
  // listed.
  struct Case {
    const char* id;
    const char* ops_json;
    int undone;
    uint64_t ops;
  } cases[] = {
      {"b1", R"([{"op":"move"},{"op":"create"}])", 0, 2},
      {"b2", "[]", 1, 0},
      {"b3", R"({"op":"move"})", 2, 0},
      {"b4", "[1, 2", 0, 0},
      {"b5", " [1, \"x\", null] \n", 0, 3},
      {"b6", "[1] trailing", 0, 0},
  };
  for (const auto& c : cases) {
    // c.id + 1 is pointer arithmetic that skips the letter: "b3" gives "3" and so the date
    // 2026-01-03. Later cases thus have later dates.
    db_.execute("INSERT INTO journal(id, label, ops_json, created_at, undone) VALUES (?1, ?2, ?3, ?4, ?5)",
                c.id, std::string("Batch ") + c.id, c.ops_json,
                std::string("2026-01-0") + (c.id + 1) + "T10:00:00+00:00", c.undone);
  }
  auto list = db_.prepare(
      "SELECT id, label, created_at, ops_json, undone FROM journal ORDER BY created_at DESC LIMIT ?1");
  list.bind(1, 30);
  std::vector<JournalEntry> entries;
  while (list.step()) entries.push_back(journal_entry_from_row(list));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    // The query returns the newest first, so the cases are walked backwards: entry 0 is compared
    // with case 5, "b6".
    const auto& c = cases[std::size(cases) - 1 - i];
    EXPECT_EQ(entries[i].id, c.id);
    EXPECT_EQ(entries[i].ops, c.ops) << c.id;
    EXPECT_EQ(entries[i].undone, c.undone != 0) << c.id;
  }
  EXPECT_EQ(
      to_json(entries.back()).dump(),
      R"({"id":"b1","label":"Batch b1","createdAt":"2026-01-01T10:00:00+00:00","ops":2,"undone":false})");

  // This lookup returns the stored operations text itself, where the list gives only a count. The
  // stored undone value 2 reads as true, as does any other value here that is not zero.
  EXPECT_EQ(get_journal_entry(db_, "b3"), (JournalRecord{R"({"op":"move"})", true}));
  EXPECT_EQ(get_journal_entry(db_, "none"), std::nullopt);

  db_.execute("INSERT INTO journal(id, label, ops_json, created_at) VALUES ('bad', 'x', '[]', 5)");
  auto bad = db_.prepare("SELECT id, label, created_at, ops_json, undone FROM journal WHERE id = 'bad'");
  ASSERT_TRUE(bad.step());
  // A TEXT column keeps the number as text, so the row still reads.
  EXPECT_EQ(journal_entry_from_row(bad).created_at, "5");
  // Here undone is selected where created_at belongs. The row cannot be mapped, and the function
  // throws instead of returning a half-filled entry.
  auto wrong = db_.prepare("SELECT id, label, undone, ops_json, undone FROM journal WHERE id = 'bad'");
  ASSERT_TRUE(wrong.step());
  EXPECT_THROW(journal_entry_from_row(wrong), Error);
}

TEST_F(RowsTest, BackupRowsMapWithTheirError) {
  // The key is the pair of project and target, so one project keeps a separate row for each of its
  // two targets.
  const char* insert =
      "INSERT INTO backups(project_id, target, at, files, bytes, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(project_id, target) DO UPDATE SET at = excluded.at, files = excluded.files, "
      "bytes = excluded.bytes, error = excluded.error";
  // An empty optional is stored as NULL and comes out as a null error in the JSON below.
  db_.execute(insert, "p1", "/backup/a", 100, 10, 1000, std::optional<std::string>());
  db_.execute(insert, "p1", "/backup/b", 200, 0, 0, std::optional<std::string>("disk full"));
  auto select = db_.prepare(
      "SELECT project_id, target, at, files, bytes, error FROM backups WHERE project_id = ?1 ORDER BY at "
      "DESC");
  select.bind(1, "p1");
  std::vector<BackupRow> rows;
  while (select.step()) rows.push_back(backup_from_row(select));
  ASSERT_EQ(rows.size(), 2u);
  // The later backup, at 200, comes first. Its error text is carried along with zero files and
  // bytes.
  EXPECT_EQ(rows[0], (BackupRow{"p1", "/backup/b", 200, 0, 0, "disk full"}));
  EXPECT_EQ(to_json(rows[1]).dump(),
            R"({"projectId":"p1","target":"/backup/a","at":100,"files":10,"bytes":1000,"error":null})");
}

class DeliveriesTest : public RowsTest {
 protected:
  // Fills each column of a delivery but lets the caller vary only those the tests depend on. The
  // zip is stored as NULL, and status_at takes the creation time.
  void add(const std::string& id, const std::string& project, int64_t created_at, int64_t revision = 1,
           const std::string& files_json = R"([{"name":"Mix.wav","ok":true}])") {
    db_.execute(
        "INSERT INTO deliveries(id, project_id, project_name, client, spec, revision, created_at, folder, "
        "zip, "
        "sheet, files_json, problems, status, status_at, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, "
        "?11, ?12, ?13, ?14, ?15)",
        id, project, "Song", "Acme", "streaming", revision, created_at, "/p/Deliveries/r1",
        std::optional<std::string>(), "/p/Deliveries/r1/sheet.html", files_json, 0, "ready", created_at,
        std::string());
  }
};

TEST_F(DeliveriesTest, ListsNewestFirstForOneOrEveryProject) {
  add("d1", "p1", 100);
  add("d2", "p2", 300);
  add("d3", "p1", 200, 2, "not json");
  std::vector<std::string> ids;
  for (const auto& d : list_deliveries(db_, std::nullopt)) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d2", "d3", "d1"}));

  auto mine = list_deliveries(db_, std::string("p1"));
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].id, "d3");
  EXPECT_TRUE(mine[0].files.empty());  // damaged files text: listed without files
  EXPECT_EQ(mine[0].revision, 2u);
  EXPECT_EQ(mine[1].files.size(), 1u);
  // The stored files text appears as a real nested array, not as a quoted string, and the missing
  // zip is written as null.
  EXPECT_EQ(to_json(mine[1]).dump(),
            R"({"id":"d1","projectId":"p1","projectName":"Song","client":"Acme","spec":"streaming",)"
            R"("revision":1,"createdAt":100,"folder":"/p/Deliveries/r1","zip":null,)"
            R"("sheet":"/p/Deliveries/r1/sheet.html","files":[{"name":"Mix.wav","ok":true}],"problems":0,)"
            R"("status":"ready","statusAt":100,"note":""})");
}

TEST_F(DeliveriesTest, ANegativeRevisionFailsTheWholeList) {
  add("d1", "p1", 100);
  // The revision is unsigned when read, so -1 has no valid value. Unlike damaged files text, it
  // makes the whole list throw.
  add("d2", "p1", 200, -1);
  EXPECT_THROW(list_deliveries(db_, std::nullopt), Error);
  // The project filter leaves the bad row out, so this list is simply empty and does not throw.
  EXPECT_EQ(list_deliveries(db_, std::string("p2")).size(), 0u);
}

}  // namespace
}  // namespace vellora
