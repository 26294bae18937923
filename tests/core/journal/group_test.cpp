// A group of journaled moves and replaces: recorded together, performed in order, failures taken
// out of the batch, and the whole run undone like single operations.
#include "core/journal/group.h"

#include <gtest/gtest.h>

#include "core/base/fsutil.h"
#include "core/journal/undo_batch.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

struct Group : test::JournalFixture {
  void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    write_file_atomically(path, content);
  }
  // The pending file's op lines, without its header.
  std::vector<std::string> pending_lines(const JournalBatch& batch) {
    std::vector<std::string> lines;
    std::string text = test::read_file(batch.pending_path());
    size_t at = text.find('\n') + 1;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
};

TEST_F(Group, PerformsInOrderDropsFailuresAndUndoesWhole) {
  write(tree / "a.wav", "a");
  write(tree / "b.wav", "b");
  write(tree / "taken.wav", "theirs");
  write(tree / "s.rpp", "old");
  write(tree / "c.wav", "c");
  auto before = test::tree_contents(tree);

  JournalBatch batch = journal_batch_new("Group", backups);
  JournalGroup group;
  group.move(tree / "a.wav", tree / "P" / "Q" / "a.wav");
  group.move(tree / "b.wav", tree / "taken.wav");       // the target is there
  group.move(tree / "gone.wav", tree / "P" / "g.wav");  // no source
  group.replace_file(tree / "s.rpp", "new");
  group.replace_file(tree / "missing.rpp", "x");  // nothing to back up
  group.move(tree / "c.wav", tree / "P" / "a.wav");
  auto results = group.run(batch);

  ASSERT_EQ(results.size(), 6u);
  EXPECT_FALSE(results[0]);
  ASSERT_TRUE(results[1]);
  EXPECT_EQ(results[1]->message(), (tree / "taken.wav").string() + " already exists");
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(results[2]->message(),
            "moving " + (tree / "gone.wav").string() + " to " + (tree / "P" / "g.wav").string());
  EXPECT_FALSE(results[3]);
  ASSERT_TRUE(results[4]);
  EXPECT_EQ(results[4]->message(), "backing up " + (tree / "missing.rpp").string());
  EXPECT_FALSE(results[5]);
  EXPECT_TRUE(group.empty());

  EXPECT_EQ(test::read_file(tree / "P" / "Q" / "a.wav"), "a");
  EXPECT_EQ(test::read_file(tree / "P" / "a.wav"), "c");
  EXPECT_EQ(test::read_file(tree / "s.rpp"), "new");
  EXPECT_EQ(test::read_file(tree / "taken.wav"), "theirs");
  EXPECT_TRUE(fs::exists(tree / "b.wav"));

  // Two folders, two moves and a replace; the pending file says the same as the batch.
  ASSERT_EQ(batch.ops().size(), 5u);
  EXPECT_EQ(std::get<op::Create>(batch.ops()[0]).path, (tree / "P").string());
  EXPECT_EQ(std::get<op::Create>(batch.ops()[1]).path, (tree / "P" / "Q").string());
  std::vector<std::string> lines;
  for (const auto& op : batch.ops()) lines.push_back(op_to_json(op));
  EXPECT_EQ(pending_lines(batch), lines);

  std::string id = *journal_batch_commit(std::move(batch), db);
  undo_journal_batch(db, id, backups);
  EXPECT_EQ(test::tree_contents(tree), before);
}

// A crash after the group's record and before its changes leaves operations that never
// happened; the undo of the recovered batch passes over them and puts back what did happen.
TEST_F(Group, RecordedOperationsThatNeverRanUndoCleanly) {
  write(tree / "a.wav", "a");
  write(tree / "s.rpp", "old");
  auto before = test::tree_contents(tree);
  JournalBatch batch = journal_batch_new("Group", backups);
  JournalGroup group;
  group.move(tree / "a.wav", tree / "New" / "a.wav");
  group.replace_file(tree / "s.rpp", "new");
  ASSERT_FALSE(group.run(batch)[0]);
  // As if the run had stopped right after recording: the changes are put back by hand.
  fs::rename(tree / "New" / "a.wav", tree / "a.wav");
  fs::remove(tree / "New");
  write(tree / "s.rpp", "old");
  std::string id = *journal_batch_commit(std::move(batch), db);
  undo_journal_batch(db, id, backups);
  EXPECT_EQ(test::tree_contents(tree), before);
}

// Replaces in a row are written, flushed and renamed together: each file ends with its last
// content, keeps its permission bits and gets a newer time, no temporary file is left, and the
// undo puts every one back. A file replaced twice and a move between replaces keep their order.
TEST_F(Group, ReplacesInARowKeepOrderAttributesAndUndo) {
  write(tree / "A" / "one.rpp", "one");
  write(tree / "B" / "two.rpp", "two");
  write(tree / "A" / "three.rpp", "three");
  fs::permissions(tree / "B" / "two.rpp", fs::perms(0640));
  auto time_before = fs::last_write_time(tree / "B" / "two.rpp");
  auto before = test::tree_contents(tree);

  JournalBatch batch = journal_batch_new("Group", backups);
  JournalGroup group;
  group.replace_file(tree / "A" / "one.rpp", "one-1");
  group.replace_file(tree / "B" / "two.rpp", "two-1");
  group.replace_file(tree / "A" / "one.rpp", "one-2");  // the same file again
  group.move(tree / "A" / "three.rpp", tree / "C" / "three.rpp");
  group.replace_file(tree / "B" / "two.rpp", "two-2");
  for (const auto& result : group.run(batch)) EXPECT_FALSE(result) << result->message();

  EXPECT_EQ(test::read_file(tree / "A" / "one.rpp"), "one-2");
  EXPECT_EQ(test::read_file(tree / "B" / "two.rpp"), "two-2");
  EXPECT_EQ(test::read_file(tree / "C" / "three.rpp"), "three");
  EXPECT_EQ(fs::status(tree / "B" / "two.rpp").permissions(), fs::perms(0640));
  EXPECT_GT(fs::last_write_time(tree / "B" / "two.rpp"), time_before);
  for (const auto& [path, kind] : test::tree_contents(tree))
    EXPECT_EQ(path.find(".vellora-partial"), std::string::npos) << path;

  std::string id = *journal_batch_commit(std::move(batch), db);
  undo_journal_batch(db, id, backups);
  EXPECT_EQ(test::tree_contents(tree), before);
}

}  // namespace
}  // namespace vellora
