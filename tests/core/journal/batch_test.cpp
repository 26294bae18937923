// Journal records: the operations' JSON form, the pending file, commit and the journal list.
#include "core/journal/batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "core/journal/content_hash.h"
#include "core/journal/journal_list.h"
#include "core/journal/move_notes.h"
#include "core/journal/op.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct Batch : test::JournalFixture {
  std::vector<std::string> notes() {
    auto q = db.prepare("SELECT session_path FROM notes ORDER BY session_path");
    std::vector<std::string> out;
    while (q.step()) out.push_back(q.column_text(0));
    return out;
  }
};

TEST(JournalRecords, OpJsonRoundTripsAndRefusesIncompleteObjects) {
  Op replace = op::Replace{"/p\n\"q\"", "/b", std::nullopt, std::nullopt};
  EXPECT_EQ(op_to_json(replace), R"({"op":"replace","path":"/p\n\"q\"","backup":"/b"})");
  auto back = op_from_line(R"( {"backup":"/b","after":null,"path":"/p\n\"q\"","op":"replace"} )");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, replace);
  Op created = op::Create{"/c", FileStamp{12, 1700000000123456789}, "/.c.x.vellora-partial"};
  EXPECT_EQ(
      op_to_json(created),
      R"({"op":"create","path":"/c","size":12,"mtimeNs":1700000000123456789,"partial":"/.c.x.vellora-partial"})");
  EXPECT_EQ(op_from_line(op_to_json(created)), created);
  EXPECT_EQ(ops_to_json({op::CreateTree{"/t"}, op::Move{"/a", "/b", std::nullopt}}),
            R"([{"op":"createTree","path":"/t"},{"op":"move","from":"/a","to":"/b"}])");
  for (const char* bad : {R"({"op":"move","from":"/a"})", R"({"op":"copy","path":"/a"})", R"({"path":"/a"})",
                          R"({"op":"create","path":"/a"} x)", R"([{"op":"create","path":"/a"}])", ""}) {
    EXPECT_FALSE(op_from_line(bad)) << bad;
  }
  EXPECT_EQ(ops_from_json(" [" + op_to_json(created) + "]\n"), std::vector<Op>{created});
  EXPECT_THROW(ops_from_json(R"([{"op":"copy"}])"), Error);
  EXPECT_THROW(ops_from_json("{}"), Error);
  EXPECT_THROW(ops_from_json("[] x"), Error);
}

TEST(JournalRecords, ContentHashIsFnv1a64) {
  EXPECT_EQ(content_hash_text(content_hash("")), "cbf29ce484222325");
  EXPECT_EQ(content_hash_text(content_hash("a")), "af63dc4c8601ec8c");
  test::TempDir dir;
  std::string big(200000, 'x');
  write_file(dir / "f", big);
  EXPECT_EQ(content_hash_of_file(dir / "f"), content_hash(big));
  EXPECT_THROW(content_hash_of_file(dir / "missing"), std::system_error);
}

TEST_F(Batch, PendingFileHoldsHeaderAndEveryOpUntilCommit) {
  JournalBatch batch = journal_batch_new("Organize \"2\"\nitems", backups);
  EXPECT_EQ(batch.id().size(), 32u);
  EXPECT_EQ(batch.id()[12], '4');
  EXPECT_FALSE(fs::exists(backups));
  journal_record(batch, op::Create{"/r/P", std::nullopt, std::nullopt});
  journal_record(batch, op::Move{"/r/a.rpp", "/r/P/a.rpp", std::nullopt});
  std::string text = read_file(batch.pending_path());
  EXPECT_EQ(text, "{\"id\":\"" + batch.id() +
                      R"(","label":"Organize \"2\"\nitems"})"
                      "\n" +
                      R"({"op":"create","path":"/r/P"})"
                      "\n"
                      R"({"op":"move","from":"/r/a.rpp","to":"/r/P/a.rpp"})"
                      "\n");

  db.execute("INSERT INTO notes(session_path, body, created_at) VALUES ('/r/a.rpp', 'n', 't')");
  std::string id = batch.id();
  fs::path pending = batch.pending_path();
  auto committed = journal_batch_commit(std::move(batch), db);
  EXPECT_EQ(committed, id);
  EXPECT_FALSE(fs::exists(pending));
  auto row = get_journal_entry(db, id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ops_json,
            R"([{"op":"create","path":"/r/P"},{"op":"move","from":"/r/a.rpp","to":"/r/P/a.rpp"}])");
  EXPECT_EQ(notes(), std::vector<std::string>{"/r/P/a.rpp"});
}

TEST_F(Batch, EmptyBatchCommitsToNothing) {
  JournalBatch batch = journal_batch_new("Nothing", backups);
  EXPECT_EQ(journal_batch_commit(std::move(batch), db), std::nullopt);
  EXPECT_TRUE(list_journal(db).empty());
  EXPECT_FALSE(fs::exists(backups));
}

TEST_F(Batch, AFailureToKeepThePendingFileStopsTheRun) {
  write_file(backups, "a file where the folder should be");
  JournalBatch batch = journal_batch_new("Inbox", backups);
  try {
    journal_record(batch, op::Create{"/x", std::nullopt, std::nullopt});
    FAIL() << "recorded without a pending file";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "could not write the pending journal for Inbox");
  }
  EXPECT_TRUE(batch.ops().empty());
  // Paths are text in the journal; a name that is not UTF-8 is refused, not stored lossily.
  fs::remove(backups);
  EXPECT_THROW(journal_record(batch, op::Create{"/r/caf\xe9", std::nullopt, std::nullopt}), Error);
  EXPECT_TRUE(batch.ops().empty());
}

TEST_F(Batch, CutAndRewriteKeepTheFileInStepWithTheList) {
  JournalBatch batch = journal_batch_new("Organize", backups);
  for (int i = 0; i < 4; ++i) journal_record(batch, op::CreateTree{"/t" + std::to_string(i)});
  size_t mark = 2;
  EXPECT_EQ(batch.ops_after(mark).size(), 2u);
  batch.cut_to(mark);
  journal_replace_last(batch, op::CreateTree{"/t9"});
  std::string text = read_file(batch.pending_path());
  auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(pending_header_from_line(lines[0])->id, batch.id());
  EXPECT_EQ(read_pending_ops({lines.begin() + 1, lines.end()}), batch.ops());
  EXPECT_EQ(batch.ops().back(), Op(op::CreateTree{"/t9"}));
  // Appending goes on after a rewrite.
  journal_record(batch, op::CreateTree{"/t10"});
  EXPECT_EQ(split_lines(read_file(batch.pending_path())).size(), 4u);
  batch.cut_to(0);
  EXPECT_FALSE(fs::exists(batch.pending_path()));
}

TEST_F(Batch, NotesFollowMovesByWholeComponents) {
  db.execute(
      "INSERT INTO notes(session_path, body, created_at) VALUES ('/a/b', 'n', 't'), ('/a/b/x/s.rpp', 'n', "
      "'t'), "
      "('/a/bc/s.rpp', 'n', 't'), ('/é/s.rpp', 'n', 't')");
  std::vector<Op> ops = {op::Move{"/a/b", "/c/d", std::nullopt}, op::Move{"/é", "/e", std::nullopt}};
  rename_notes_for_moves(db, ops, MoveDirection::Forward);
  EXPECT_EQ(notes(), (std::vector<std::string>{"/a/bc/s.rpp", "/c/d", "/c/d/x/s.rpp", "/e/s.rpp"}));
  rename_notes_for_moves(db, ops, MoveDirection::Reverse);
  EXPECT_EQ(notes(), (std::vector<std::string>{"/a/b", "/a/b/x/s.rpp", "/a/bc/s.rpp", "/é/s.rpp"}));
}

TEST_F(Batch, JournalListGivesThe30Newest) {
  for (int i = 0; i < 31; ++i) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2026-01-%02dT10:00:00+00:00", i + 1);
    db.execute(
        "INSERT INTO journal(id, label, ops_json, created_at) VALUES (?1, ?2, "
        "'[{\"op\":\"create\",\"path\":\"/x\"}]', ?3)",
        "id" + std::to_string(i), "L", std::string(stamp));
  }
  auto list = list_journal(db);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().id, "id30");
  EXPECT_EQ(list.back().id, "id1");
  EXPECT_EQ(list.front().ops, 1u);
}

}  // namespace
}  // namespace vellora
