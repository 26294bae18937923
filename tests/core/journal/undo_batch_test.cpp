// Undoing a committed batch: the entry's states, a partial undo and its retry.
#include "core/journal/undo_batch.h"

#include <gtest/gtest.h>

#include "core/journal/file_ops.h"
#include "core/journal/journal_list.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct UndoBatch : test::JournalFixture {
  std::string error_of(const std::string& id) {
    try {
      undo_journal_batch(db, id, backups);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(UndoBatch, UndoesOnceWithNotesBackAndThenRefuses) {
  write_file(tree / "a.rpp", "a");
  db.execute("INSERT INTO notes(session_path, body, created_at) VALUES (?1, 'n', 't')",
             (tree / "a.rpp").string());
  JournalBatch batch = journal_batch_new("Organize 1 items", backups);
  journal_move(batch, tree / "a.rpp", tree / "P" / "a.rpp");
  std::string id = *journal_batch_commit(std::move(batch), db);
  EXPECT_EQ(db.prepare("SELECT session_path FROM notes").step(), true);

  EXPECT_EQ(error_of("no-such-id"), "That change is no longer in the history");
  {
    UndoClaim running(id);
    EXPECT_EQ(error_of(id), "That change is already being undone");
  }
  EXPECT_EQ(undo_journal_batch(db, id, backups), 2u);
  EXPECT_EQ(read_file(tree / "a.rpp"), "a");
  EXPECT_FALSE(fs::exists(tree / "P"));
  auto q = db.prepare("SELECT session_path FROM notes");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.column_text(0), (tree / "a.rpp").string());
  EXPECT_TRUE(list_journal(db).front().undone);
  EXPECT_EQ(error_of(id), "That change was already undone");
}

TEST_F(UndoBatch, APartialUndoKeepsTheRestForALaterCall) {
  for (const char* name : {"1", "2", "3", "4"}) write_file(tree / name, name);
  fs::create_directories(tree / "m");
  JournalBatch batch = journal_batch_new("Five", backups);
  journal_move(batch, tree / "1", tree / "m" / "1");
  journal_move(batch, tree / "2", tree / "m" / "2");
  journal_move(batch, tree / "3", tree / "m" / "3");
  journal_move(batch, tree / "4", tree / "m" / "4");
  journal_create_folder(batch, tree / "n");
  std::string id = *journal_batch_commit(std::move(batch), db);
  // The second move's old place now lies under a file, which the precheck cannot see as taken
  // but the undo cannot make a folder for.
  std::string text = "[" + std::string(R"({"op":"move","from":")") + (tree / "1").string() + R"(","to":")" +
                     (tree / "m" / "1").string() + R"("},{"op":"move","from":")" +
                     (tree / "x" / "2").string() + R"(","to":")" + (tree / "m" / "2").string() +
                     R"("},{"op":"move","from":")" + (tree / "3").string() + R"(","to":")" +
                     (tree / "m" / "3").string() + R"("},{"op":"move","from":")" + (tree / "4").string() +
                     R"(","to":")" + (tree / "m" / "4").string() + R"("},{"op":"create","path":")" +
                     (tree / "n").string() + R"("}])";
  write_file(tree / "x", "a file where the folder x must be made");
  db.execute("UPDATE journal SET ops_json = ?2 WHERE id = ?1", id, text);

  std::string error = error_of(id);
  EXPECT_EQ(error.rfind("Undid 3 of 5 steps; the rest can be tried again: ", 0), 0u) << error;
  auto row = get_journal_entry(db, id);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->undone);
  EXPECT_EQ(row->ops_json,
            text.substr(0, text.find(R"(,{"op":"move","from":")" + (tree / "3").string())) + "]");
  EXPECT_EQ(read_file(tree / "4"), "4");
  EXPECT_FALSE(fs::exists(tree / "n"));

  fs::remove(tree / "x");
  EXPECT_EQ(undo_journal_batch(db, id, backups), 2u);
  EXPECT_EQ(read_file(tree / "x" / "2"), "2");
  EXPECT_EQ(read_file(tree / "1"), "1");
}

}  // namespace
}  // namespace vellora
