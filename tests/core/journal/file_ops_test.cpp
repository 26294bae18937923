// Journaled file operations: what each does on disk, what it records, and the Trash.
#include "core/journal/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/journal/content_hash.h"
#include "core/journal/undo.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using test::OtherVolume;

struct FileOps : test::JournalFixture {
  JournalBatch batch = journal_batch_new("Test", backups);
  // The recorded ops, as the pending file holds them.
  std::string recorded() {
    std::string out;
    for (const auto& op : batch.ops()) out += op_to_json(op) + "\n";
    return out;
  }
};

int64_t mtime_ns(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TEST_F(FileOps, CreateFolderRecordsEachMissingFolderOutermostFirst) {
  fs::create_directories(tree / "a");
  journal_create_folder(batch, tree / "a");
  EXPECT_TRUE(batch.ops().empty());
  journal_create_folder(batch, tree / "a" / "b" / "c/");
  ASSERT_EQ(batch.ops().size(), 2u);
  EXPECT_EQ(std::get<op::Create>(batch.ops()[0]).path, (tree / "a" / "b").string());
  EXPECT_EQ(std::get<op::Create>(batch.ops()[1]).path, (tree / "a" / "b" / "c").string());
  EXPECT_TRUE(fs::is_directory(tree / "a" / "b" / "c"));

  write_file(tree / "file", "x");
  EXPECT_THROW(journal_create_folder(batch, tree / "file" / "sub"), Error);
  EXPECT_EQ(batch.ops().size(), 2u) << "a folder that could not be made stays unrecorded";
}

TEST_F(FileOps, CopyMakesACompleteCopyAndRecordsItsStamp) {
  write_file(tree / "src" / "s.rpp", "session");
  fs::last_write_time(tree / "src" / "s.rpp", fs::file_time_type::clock::now() - std::chrono::hours(5));
  journal_copy(batch, tree / "src" / "s.rpp", tree / "P" / "Sessions" / "s.rpp");
  EXPECT_EQ(read_file(tree / "P" / "Sessions" / "s.rpp"), "session");
  EXPECT_EQ(mtime_ns(tree / "P" / "Sessions" / "s.rpp"), mtime_ns(tree / "src" / "s.rpp"));
  ASSERT_EQ(batch.ops().size(), 3u);
  const auto& create = std::get<op::Create>(batch.ops()[2]);
  EXPECT_EQ(create.path, (tree / "P" / "Sessions" / "s.rpp").string());
  ASSERT_TRUE(create.made);
  EXPECT_EQ(create.made->size, 7u);
  EXPECT_EQ(create.made->mtime_ns, mtime_ns(tree / "src" / "s.rpp"));
  ASSERT_TRUE(create.partial);
  EXPECT_FALSE(fs::exists(*create.partial));
  EXPECT_EQ(fs::path(*create.partial).parent_path(), tree / "P" / "Sessions");

  // A folder copies whole; an existing target is refused before anything is made.
  write_file(tree / "dir" / "x" / "y.wav", "wav");
  journal_copy(batch, tree / "dir", tree / "dir2");
  EXPECT_EQ(test::tree_contents(tree / "dir2"), test::tree_contents(tree / "dir"));
  size_t before = batch.ops().size();
  try {
    journal_copy(batch, tree / "src" / "s.rpp", tree / "Q" / "s.rpp");
    journal_copy(batch, tree / "dir", tree / "Q" / "s.rpp");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), (tree / "Q" / "s.rpp").string() + " already exists");
  }
  EXPECT_EQ(batch.ops().size(), before + 2) << "the folder Q and the first copy";
  EXPECT_THROW(journal_copy(batch, tree / "missing", tree / "R" / "m"), Error);
  EXPECT_FALSE(fs::exists(tree / "R" / "m"));
}

TEST_F(FileOps, MoveRenamesWithoutReplacingAndRecordsFirst) {
  write_file(tree / "a.rpp", "a");
  journal_move(batch, tree / "a.rpp", tree / "P" / "a.rpp");
  EXPECT_EQ(recorded(), R"({"op":"create","path":")" + (tree / "P").string() + "\"}\n" +
                            R"({"op":"move","from":")" + (tree / "a.rpp").string() + R"(","to":")" +
                            (tree / "P" / "a.rpp").string() + "\"}\n");
  EXPECT_EQ(read_file(tree / "P" / "a.rpp"), "a");

  write_file(tree / "b.rpp", "b");
  write_file(tree / "P" / "b.rpp", "user's");
  EXPECT_THROW(journal_move(batch, tree / "b.rpp", tree / "P" / "b.rpp"), Error);
  EXPECT_EQ(read_file(tree / "P" / "b.rpp"), "user's");
  try {
    journal_move(batch, tree / "gone.rpp", tree / "P" / "gone.rpp");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "moving " + (tree / "gone.rpp").string() + " to " + (tree / "P" / "gone.rpp").string());
  }
  EXPECT_EQ(batch.ops().size(), 2u);

  // Names that are not UTF-8 are refused before anything moves.
  fs::path latin = tree / "caf\xe9.rpp";
  write_file(latin, "c");
  EXPECT_THROW(journal_move(batch, latin, tree / "P" / "c.rpp"), Error);
  EXPECT_TRUE(fs::exists(latin));
  EXPECT_EQ(batch.ops().size(), 2u);
}

TEST_F(FileOps, MoveAcrossVolumesCopiesAndTrashesTheSource) {
  OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string name = "across-" + batch.id().substr(0, 8) + ".wav";
  write_file(tree / name, "audio");
  journal_move(batch, tree / name, other.path / name);
  EXPECT_EQ(read_file(other.path / name), "audio");
  EXPECT_FALSE(fs::exists(tree / name));
  ASSERT_EQ(batch.ops().size(), 1u);
  const auto& move = std::get<op::Move>(batch.ops()[0]);
  EXPECT_EQ(move.from, (tree / name).string());
  EXPECT_TRUE(move.partial);
  // The desktop Trash holds the item with its original place.
  fs::path trash = test::home_trash();
  EXPECT_EQ(read_file(trash / "files" / name), "audio");
  std::string info = read_file(trash / "info" / (name + ".trashinfo"));
  EXPECT_NE(info.find("Path=" + (tree / name).string()), std::string::npos) << info;
}

// Both are kept, and the record is the move's: its undo takes the copy away while it matches the
// original, a folder's as well as a file's, and leaves nothing of it behind.
TEST_F(FileOps, MoveAcrossVolumesKeepsBothWhenTheTrashRefusesAndUndoTakesTheCopy) {
  OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  write_file(other.path / "s.wav", "audio");
  write_file(other.path / "Song" / "song.rpp", "rpp");
  write_file(other.path / "Song" / "Audio" / "take.wav", "take");
  for (const char* name : {"s.wav", "Song"}) {
    SCOPED_TRACE(name);
    JournalBatch one = journal_batch_new("Test", backups);
    auto before = test::tree_contents(other.path);
    fs::path target = tree / "Library" / name;
    try {
      journal_move(one, other.path / name, target);
      ADD_FAILURE() << "moved";
    } catch (const Error& e) {
      std::string text = e.what();
      std::string start = (other.path / name).string() + " was copied to " + target.string() +
                          ", but the original couldn't be moved to the Trash (";
      EXPECT_EQ(text.rfind(start, 0), 0u) << text;
      EXPECT_TRUE(text.ends_with("). Both are kept.")) << text;
    }
    if (fs::is_directory(target)) {
      EXPECT_EQ(test::tree_contents(target), test::tree_contents(other.path / name));
    } else {
      EXPECT_EQ(read_file(target), read_file(other.path / name));
    }
    ASSERT_EQ(one.ops().size(), 2u);  // the Library folder, then the move
    const auto& move = std::get<op::Move>(one.ops()[1]);
    EXPECT_EQ(move.from, (other.path / name).string());
    EXPECT_EQ(move.to, target.string());

    undo_precheck(one.ops());
    UndoResult undone = undo_ops(one.ops());
    EXPECT_FALSE(undone.error) << undone.error->what();
    EXPECT_FALSE(fs::exists(tree / "Library"));
    EXPECT_EQ(test::tree_contents(other.path), before);
  }
}

TEST_F(FileOps, MoveToTrash) {
  std::string tag = batch.id().substr(0, 8);
  EXPECT_NO_THROW(move_to_trash(tree / "nothing"));
  fs::create_directories(tree / "empty");
  move_to_trash(tree / "empty");
  EXPECT_FALSE(fs::exists(tree / "empty"));
  EXPECT_FALSE(fs::exists(test::home_trash() / "files" / "empty"));
  write_file(tree / ("full-" + tag) / "f", "x");
  move_to_trash(tree / ("full-" + tag));
  EXPECT_FALSE(fs::exists(tree / ("full-" + tag)));
  EXPECT_EQ(read_file(test::home_trash() / "files" / ("full-" + tag) / "f"), "x");
}

// The home Trash takes nothing from another drive, and the item stays where it was.
TEST_F(FileOps, MoveToTrashFromAnotherDriveKeepsTheItem) {
  OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  write_file(other.path / "kept", "x");
  try {
    move_to_trash(other.path / "kept");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "could not move " + (other.path / "kept").string() + " to the Trash: ", 0),
              0u);
  }
  EXPECT_TRUE(fs::exists(other.path / "kept"));
}

TEST_F(FileOps, ReplaceBacksUpRecordsAndWritesAtomically) {
  fs::path session = tree / "s.rpp";
  write_file(session, "old");
  ::chmod(session.c_str(), 0640);
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(session, old_time);
  int64_t old_ns = mtime_ns(session);
  journal_replace_file(batch, session, "new");
  journal_replace_file(batch, session, "newer");
  EXPECT_EQ(read_file(session), "newer");
  EXPECT_EQ(mtime_ns(session), old_ns + 2000000000);
  EXPECT_EQ(fs::status(session).permissions() & fs::perms::all, fs::perms(0640));
  ASSERT_EQ(batch.ops().size(), 2u);
  const auto& first = std::get<op::Replace>(batch.ops()[0]);
  const auto& second = std::get<op::Replace>(batch.ops()[1]);
  EXPECT_EQ(first.backup, (backups / (batch.id() + "-0-s.rpp")).string());
  EXPECT_EQ(second.backup, (backups / (batch.id() + "-1-s.rpp")).string());
  EXPECT_EQ(read_file(first.backup), "old");
  EXPECT_EQ(mtime_ns(first.backup), old_ns);
  EXPECT_EQ(read_file(second.backup), "new");
  EXPECT_EQ(first.after, content_hash_text(content_hash("new")));
  EXPECT_EQ(fs::directory_iterator(tree)->path(), session) << "no temporary file is left";

  try {
    journal_replace_file(batch, tree / "missing.rpp", "x");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "backing up " + (tree / "missing.rpp").string());
  }
  EXPECT_EQ(batch.ops().size(), 2u);
}

TEST_F(FileOps, CreatedTreesAndCallerMadeFilesAreRecordedFirst) {
  journal_create_tree(batch, tree / "Client" / "Project");
  EXPECT_TRUE(fs::is_directory(tree / "Client" / "Project"));
  EXPECT_EQ(batch.ops().back(), Op(op::CreateTree{(tree / "Client" / "Project").string()}));
  EXPECT_THROW(journal_create_tree(batch, tree / "Client" / "Project"), Error);
  write_file(tree / "Client" / "Project" / ".vellora" / "project.json", "{}");
  journal_record_created(batch, tree / "Client" / "Project" / ".vellora" / "project.json");
  const auto& create = std::get<op::Create>(batch.ops().back());
  ASSERT_TRUE(create.made);
  EXPECT_EQ(create.made->size, 2u);
}

}  // namespace
}  // namespace vellora
