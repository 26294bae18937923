// Undo of a batch: the check on paper, the undo itself, and undoing after an interruption.
#include "core/journal/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/journal/file_io.h"
#include "core/journal/file_ops.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct Undo : test::JournalFixture {
  JournalBatch batch = journal_batch_new("Test", backups);

  std::string precheck_error(const std::vector<Op>& ops) {
    try {
      undo_precheck(ops);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  std::string precheck_error() { return precheck_error(batch.ops()); }
};

std::string p(const fs::path& path) {
  return path.string();
}

TEST_F(Undo, MovedCopiedReplacedAndCreatedComeBackExactly) {
  write_file(tree / "loose" / "a.rpp", "a");
  write_file(tree / "loose" / "b.rpp", "b");
  write_file(tree / "media" / "k.wav", "kick");
  auto before = test::tree_contents(tree);
  journal_create_tree(batch, tree / "Acme" / "Song");
  write_file(tree / "Acme" / "Song" / ".vellora" / "project.json", "{}");
  fs::create_directories(tree / "Acme" / "Song" / "Mix");
  journal_create_folder(batch, tree / "Acme" / "Song" / "Sessions");
  journal_move(batch, tree / "loose" / "a.rpp", tree / "Acme" / "Song" / "Sessions" / "a.rpp");
  journal_replace_file(batch, tree / "Acme" / "Song" / "Sessions" / "a.rpp", "a rewritten");
  journal_copy(batch, tree / "loose" / "b.rpp", tree / "Acme" / "Song" / "Sessions" / "b.rpp");
  journal_replace_file(batch, tree / "Acme" / "Song" / "Sessions" / "b.rpp", "b rewritten");
  journal_move(batch, tree / "media", tree / "Acme" / "Song" / "Media");
  journal_replace_file(batch, tree / "loose" / "b.rpp", "b changed in place");
  EXPECT_EQ(precheck_error(), "");
  UndoResult result = undo_ops(batch.ops());
  EXPECT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.undone, batch.ops().size());
  EXPECT_EQ(test::tree_contents(tree), before);
}

TEST_F(Undo, PrecheckRefusesToOverwriteNewerWork) {
  write_file(tree / "a" / "x.rpp", "x");
  write_file(tree / "a" / "y.rpp", "y");
  write_file(tree / "s.rpp", "s");
  journal_move(batch, tree / "a" / "x.rpp", tree / "b" / "x.rpp");
  EXPECT_EQ(precheck_error(), "");
  write_file(tree / "a" / "x.rpp", "a new x");
  EXPECT_EQ(precheck_error(), "Nothing was undone: something new is now at " + p(tree / "a" / "x.rpp") +
                                  ". Undoing now would overwrite newer work.");
  journal_replace_file(batch, tree / "s.rpp", "rewritten");
  write_file(tree / "s.rpp", "saved again by the DAW");
  journal_copy(batch, tree / "a" / "y.rpp", tree / "c" / "y.rpp");
  write_file(tree / "c" / "y.rpp", "edited copy");
  auto before = test::tree_contents(tree);
  EXPECT_EQ(precheck_error(),
            "Nothing was undone: " + p(tree / "c" / "y.rpp") +
                " was changed after it was made (and 2 more). Undoing now would overwrite newer work.");
  EXPECT_EQ(test::tree_contents(tree), before);
  std::vector<Op> replace_only = {batch.ops()[2]};
  EXPECT_EQ(precheck_error(replace_only),
            "Nothing was undone: s.rpp was changed after this (saved again?). Undoing now would overwrite "
            "newer work.");
  fs::remove(std::get<op::Replace>(batch.ops()[2]).backup);
  fs::remove(tree / "s.rpp");
  EXPECT_EQ(precheck_error(replace_only),
            "Nothing was undone: " + p(tree / "s.rpp") +
                " is no longer there (and 1 more). Undoing now would overwrite newer work.");
}

TEST_F(Undo, PrecheckFollowsMovesOnPaper) {
  // Folder a moved to b, then b/s.rpp rewritten: the check hashes b/s.rpp, then carries that
  // to a/s.rpp when it passes the move.
  write_file(tree / "a" / "s.rpp", "s");
  journal_move(batch, tree / "a", tree / "b");
  journal_replace_file(batch, tree / "b" / "s.rpp", "t");
  EXPECT_EQ(precheck_error(), "");
  // Rewritten first, moved after: the file is looked for where it is now.
  write_file(tree / "c" / "r.rpp", "r");
  journal_replace_file(batch, tree / "c" / "r.rpp", "r2");
  journal_move(batch, tree / "c", tree / "d");
  EXPECT_EQ(precheck_error(), "");
  write_file(tree / "d" / "r.rpp", "saved again");
  EXPECT_NE(precheck_error().find("r.rpp was changed after this"), std::string::npos);
}

TEST_F(Undo, WhatTheUserDidSinceIsRespected) {
  write_file(tree / "a" / "s.rpp", "s");
  journal_create_folder(batch, tree / "P");
  journal_move(batch, tree / "a" / "s.rpp", tree / "P" / "s.rpp");
  // Moved back by hand, and a file of the user's put in the created folder.
  fs::rename(tree / "P" / "s.rpp", tree / "a" / "s.rpp");
  write_file(tree / "P" / "mine.txt", "mine");
  EXPECT_EQ(precheck_error(), "");
  UndoResult result = undo_ops(batch.ops());
  EXPECT_EQ(result.undone, 2u);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(read_file(tree / "P" / "mine.txt"), "mine");
  EXPECT_EQ(read_file(tree / "a" / "s.rpp"), "s");
}

TEST_F(Undo, StopsAtTheFirstFailureAndCountsFromTheEnd) {
  write_file(tree / "x", "x");
  write_file(tree / "y", "y");
  journal_move(batch, tree / "x", tree / "m" / "x");
  journal_move(batch, tree / "y", tree / "m" / "y");
  write_file(tree / "x", "taken");  // the old place of the first move is taken
  UndoResult result = undo_ops({batch.ops()[1], batch.ops()[2]});
  EXPECT_EQ(result.undone, 1u);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(std::string(result.error->what()),
            "Can't move " + p(tree / "m" / "x") + " back: something is already at " + p(tree / "x"));
}

TEST_F(Undo, CreatedTrees) {
  std::string tag = batch.id().substr(0, 8);
  fs::path project = tree / ("Song-" + tag);
  journal_create_tree(batch, project);
  fs::create_directories(project / "Sessions" / "01");
  write_file(project / ".vellora" / "project.json", "{}");
  fs::path later = tree / "Later";
  journal_create_tree(batch, later);
  write_file(later / "Sessions" / "new.rpp", "work");
  UndoResult result = undo_ops(batch.ops());
  EXPECT_EQ(result.undone, 0u);
  EXPECT_EQ(std::string(result.error->what()), p(later) + " now holds new files, so it was left in place");
  EXPECT_TRUE(fs::exists(later / "Sessions" / "new.rpp"));
  result = undo_ops({batch.ops()[0]});
  EXPECT_EQ(result.undone, 1u);
  EXPECT_FALSE(fs::exists(project));
  EXPECT_EQ(read_file(test::home_trash() / "files" / ("Song-" + tag) / ".vellora" / "project.json"), "{}");
}

// On a volume without a Trash, what the run made and nobody changed since is removed; anything
// else stays with the Trash's refusal.
TEST_F(Undo, WhereTheTrashRefusesOnlyWhatTheRunMadeUnchangedIsRemoved) {
  test::OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no /dev/shm";
  const fs::path& shm = other.path;
  write_file(shm / "source.wav", "kick");
  const struct {
    std::string item;
    std::function<void(JournalBatch&)> make;
    bool removed;
  } cases[] = {
      {"empty-tree",
       [&](JournalBatch& b) {
         journal_create_tree(b, shm / "empty-tree");
         fs::create_directories(shm / "empty-tree" / "a" / "b");
       },
       true},
      {"record-tree",
       [&](JournalBatch& b) {
         journal_create_tree(b, shm / "record-tree");
         write_file(shm / "record-tree" / ".vellora" / "project.json", "{}");
       },
       true},
      {"snapshot-tree",
       [&](JournalBatch& b) {
         journal_create_tree(b, shm / "snapshot-tree");
         write_file(shm / "snapshot-tree" / ".vellora" / "project.json", "{}");
         write_file(shm / "snapshot-tree" / ".vellora" / "history" / "s-h1" / "1__s.rpp", "saved");
       },
       false},
      {"copy.wav", [&](JournalBatch& b) { journal_copy(b, shm / "source.wav", shm / "copy.wav"); }, true},
  };
  for (const auto& c : cases) {
    JournalBatch one = journal_batch_new("Test", backups);
    c.make(one);
    UndoResult result = undo_ops(one.ops());
    EXPECT_EQ(fs::exists(shm / c.item), !c.removed) << c.item;
    if (c.removed) {
      EXPECT_EQ(result.undone, one.ops().size()) << c.item;
      EXPECT_FALSE(result.error) << c.item << ": " << result.error->what();
    } else {
      ASSERT_TRUE(result.error) << c.item;
      EXPECT_EQ(
          std::string(result.error->what()).rfind("could not move " + p(shm / c.item) + " to the Trash", 0),
          0u)
          << result.error->what();
    }
  }
  EXPECT_EQ(read_file(shm / "source.wav"), "kick");
  EXPECT_EQ(read_file(shm / "snapshot-tree" / ".vellora" / "history" / "s-h1" / "1__s.rpp"), "saved");
}

TEST_F(Undo, AMoveGoesBackThroughOldLinksButNotThroughNewOnes) {
  fs::create_directories(tree / "Real");
  fs::create_directory_symlink(tree / "Real", tree / "Via");
  struct stat link {};
  ASSERT_EQ(::lstat((tree / "Via").c_str(), &link), 0);
  const struct {
    int64_t made_at;
    bool moved_back;
  } cases[] = {{link.st_ctim.tv_sec + 1, true}, {link.st_ctim.tv_sec, false}};
  for (const auto& c : cases) {
    write_file(tree / "Now" / "a.wav", "a");
    std::vector<Op> ops = {
        op::Move{p(tree / "Via" / "Sub" / "a.wav"), p(tree / "Now" / "a.wav"), std::nullopt}};
    UndoOptions options;
    options.made_at = c.made_at;
    UndoResult result = undo_ops(ops, {}, options);
    EXPECT_EQ(fs::exists(tree / "Real" / "Sub" / "a.wav"), c.moved_back) << c.made_at;
    if (c.moved_back) {
      EXPECT_FALSE(result.error);
      fs::remove_all(tree / "Real" / "Sub");
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(std::string(result.error->what()), "Can't move " + p(tree / "Now" / "a.wav") + " back: " +
                                                       p(tree / "Via") + " is a link made after this change");
      EXPECT_EQ(read_file(tree / "Now" / "a.wav"), "a");
    }
  }
}

TEST_F(Undo, AnInterruptedReplaceCountsAsRestored) {
  // Recorded, then the run stopped before the write, leaving its temporary file behind.
  write_file(tree / "s.rpp", "old");
  write_file(backups / "b-0-s.rpp", "old");
  write_file(tree / ".s.rpp.tmp.vellora-partial", "ne");
  std::vector<Op> ops = {op::Replace{p(tree / "s.rpp"), p(backups / "b-0-s.rpp"), "0123456789abcdef",
                                     p(tree / ".s.rpp.tmp.vellora-partial")}};
  EXPECT_EQ(precheck_error(ops), "");
  EXPECT_EQ(undo_ops(ops).undone, 1u);
  EXPECT_EQ(test::tree_contents(tree).size(), 1u);
  EXPECT_EQ(read_file(tree / "s.rpp"), "old");
}

// A move across drives cut short after the copy took its place and before the original went to
// the Trash: undo takes the copy away and leaves the original, a file or a whole folder, on this
// file system or on one whose Trash refuses; a copy that no longer matches stays and is named.
TEST_F(Undo, AMoveAcrossDrivesCutShortHasItsCopyTakenAway) {
  test::OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no /dev/shm";
  const fs::path& shm = other.path;
  write_file(tree / "inbox" / "in07.wav", "take seven");
  write_file(tree / "inbox" / "Stems" / "bass.wav", "bass");
  write_file(tree / "inbox" / "Stems" / "drums" / "kick.wav", "kick");
  const struct {
    std::string what;
    fs::path from, to;
    std::string changed;  // what the copy holds instead, if anything
  } cases[] = {
      {"a file, Trash refused", tree / "inbox" / "in07.wav", shm / "Song" / "in07.wav", ""},
      {"a file", tree / "inbox" / "in07.wav", tree / "Song" / "in07.wav", ""},
      {"a folder, Trash refused", tree / "inbox" / "Stems", shm / "Song" / "Stems", ""},
      {"a changed copy", tree / "inbox" / "in07.wav", shm / "Song" / "in07.wav", "edited since"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = test::tree_contents(tree / "inbox");
    fs::create_directories(c.to.parent_path());
    fs::copy(c.from, c.to, fs::copy_options::recursive);
    if (!c.changed.empty()) write_file(c.to, c.changed);
    std::vector<Op> ops = {op::Create{p(c.to.parent_path()), std::nullopt, std::nullopt},
                           op::Move{p(c.from), p(c.to), p(partial_path_for(c.to))}};
    if (!c.changed.empty()) {
      EXPECT_EQ(precheck_error(ops), "Nothing was undone: something new is now at " + p(c.from) +
                                         ". Undoing now would overwrite newer work.");
      EXPECT_EQ(undo_ops(ops).undone, 0u);
      EXPECT_EQ(read_file(c.to), c.changed);
      fs::remove_all(c.to.parent_path());
    } else {
      EXPECT_EQ(precheck_error(ops), "");
      UndoResult result = undo_ops(ops);
      EXPECT_FALSE(result.error) << result.error->what();
      EXPECT_EQ(result.undone, 2u);
      EXPECT_FALSE(fs::exists(c.to.parent_path()));
    }
    EXPECT_EQ(test::tree_contents(tree / "inbox"), before);
  }
}

// A move across drives gave its original to the Trash of the drive it left. Its undo takes the
// original back out of that Trash into its place, a file or a whole folder, and removes the
// copy: no entry of the change stays in any Trash, even where the copy's drive has none.
TEST_F(Undo, AnUndoneMoveAcrossDrivesTakesItsOriginalBackOutOfTheTrash) {
  test::OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no /dev/shm";
  const fs::path trash = test::home_trash();
  std::string tag = batch.id().substr(0, 8);
  write_file(tree / "Music" / ("take-" + tag + ".wav"), "take");
  write_file(tree / "Music" / ("Song-" + tag) / "song.rpp", "rpp");
  write_file(tree / "Music" / ("Song-" + tag) / "Audio" / "vox.wav", "vox");
  auto before = test::tree_contents(tree / "Music");
  for (const std::string& name : {"take-" + tag + ".wav", "Song-" + tag}) {
    SCOPED_TRACE(name);
    JournalBatch one = journal_batch_new("Test", backups);
    journal_move(one, tree / "Music" / name, other.path / "Library" / name);
    ASSERT_TRUE(fs::exists(trash / "files" / name)) << "the original went to the Trash";
    EXPECT_EQ(precheck_error(one.ops()), "");
    UndoResult result = undo_ops(one.ops());
    EXPECT_FALSE(result.error) << result.error->what();
    EXPECT_FALSE(fs::exists(trash / "files" / name));
    EXPECT_FALSE(fs::exists(trash / "info" / (name + ".trashinfo")));
    EXPECT_FALSE(fs::exists(other.path / "Library"));
  }
  EXPECT_EQ(test::tree_contents(tree / "Music"), before);
}

TEST_F(Undo, AnEditedCreatedFileStaysAndIsNamed) {
  write_file(tree / "s.rpp", "s");
  journal_copy(batch, tree / "s.rpp", tree / "copy.rpp");
  write_file(tree / "copy.rpp", "edited after the copy");
  UndoResult result = undo_ops(batch.ops());
  EXPECT_EQ(result.undone, 0u);
  EXPECT_EQ(std::string(result.error->what()),
            p(tree / "copy.rpp") + " was changed after it was made, so it was left in place");
  EXPECT_TRUE(fs::exists(tree / "copy.rpp"));
}

}  // namespace
}  // namespace vellora
