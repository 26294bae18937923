// Relinking REAPER FILE lines after a session file or a whole folder moved.
#include "core/media/rpp_paths.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/journal/batch.h"
#include "core/journal/undo_batch.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Relinks FILE lines in REAPER projects and checks both the resulting text and what was recorded.
// One function joins relative paths onto a session's old folder; the other repoints absolute paths
// after a whole folder moved. Both edit files in place and add an op to the fixture's batch when
// they do, so a test can count the files changed and undo them.
struct RppPaths : test::JournalFixture {
  JournalBatch batch = journal_batch_new("Test", backups);
};

TEST_F(RppPaths, AbsolutizeJoinsRelativePathsOntoTheOldFolder) {
  fs::path session = tree / "Unit" / "Song.rpp";
  // Mixed line endings, trailing spaces and quotes must survive as they are. The ".." is joined as
  // plain text, not resolved, and a drive letter counts as absolute.
  std::string text =
      "<REAPER_PROJECT\r\n"
      "  FILE Media/kick.wav 1\r\n"
      "  FILE \"/abs/with space.wav\"  \n"
      "  FILE \"../Shared/pad one.wav\"\n"
      "  FILE D:\\Audio\\x.wav\n"
      ">\n";
  write_file(session, text);
  absolutize_rpp_media_paths(batch, session, "/Music/Ideas");
  EXPECT_EQ(read_file(session),
            "<REAPER_PROJECT\r\n"
            "  FILE /Music/Ideas/Media/kick.wav 1\r\n"
            "  FILE \"/abs/with space.wav\"  \n"
            "  FILE \"/Music/Ideas/../Shared/pad one.wav\"\n"
            "  FILE D:\\Audio\\x.wav\n"
            ">\n");
  ASSERT_EQ(batch.ops().size(), 1u);

  // Nothing relative left: neither written nor recorded.
  absolutize_rpp_media_paths(batch, session, "/Elsewhere");
  EXPECT_EQ(batch.ops().size(), 1u);

  // The commit takes the batch by move, so its ops have to be counted before this point.
  auto id = journal_batch_commit(std::move(batch), db);
  ASSERT_TRUE(id);
  undo_journal_batch(db, *id, backups);
  EXPECT_EQ(read_file(session), text);
}

TEST_F(RppPaths, AbsolutizeFailsOnTextThatIsNotUtf8) {
  fs::path session = tree / "Song.rpp";
  // The byte 0xff never occurs in UTF-8.
  write_file(session, "FILE a\xff.wav\n");
  try {
    absolutize_rpp_media_paths(batch, session, "/old");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "reading " + session.string());
  }
  EXPECT_TRUE(batch.ops().empty());
}

TEST_F(RppPaths, FolderMoveRepointsAbsolutePathsIntoTheOldFolder) {
  fs::path moved = tree / "Library" / "Song";
  std::string old = "/Music/Song";
  // Just the first line changes: Song2 merely starts like the old folder's name, and the ".." path
  // leads out of it again.
  write_file(moved / "Song.RPP",
             "FILE /Music/Song/Audio/kick.wav\n"
             "FILE /Music/Other/x.wav\n"
             "FILE /Music/Song2/y.wav\n"
             "FILE /Music/Song/../Other/z.wav\n"
             "FILE Audio/rel.wav\n");
  write_file(moved / "Alt" / "Alt.rpp", "FILE /Music/Song/Audio/kick.wav\n");
  // The search reaches projects two folders down, as here, but not three, as with Deep4. None of
  // the media exists, so relinking doesn't depend on finding the target.
  write_file(moved / "a" / "b" / "Deep3.rpp", "FILE /Music/Song/x.wav\n");
  write_file(moved / "a" / "b" / "c" / "Deep4.rpp", "FILE /Music/Song/x.wav\n");
  write_file(moved / "Song.rpp-bak", "FILE /Music/Song/x.wav\n");
  rewrite_rpp_media_paths(batch, moved, old);

  EXPECT_EQ(read_file(moved / "Song.RPP"),
            "FILE Audio/kick.wav\n"
            "FILE /Music/Other/x.wav\n"
            "FILE /Music/Song2/y.wav\n"
            "FILE /Music/Song/../Other/z.wav\n"
            "FILE Audio/rel.wav\n");
  // The target lies outside this project's own folder, so it stays absolute.
  EXPECT_EQ(read_file(moved / "Alt" / "Alt.rpp"), "FILE " + (moved / "Audio" / "kick.wav").string() + "\n");
  EXPECT_EQ(read_file(moved / "a" / "b" / "Deep3.rpp"), "FILE " + (moved / "x.wav").string() + "\n");
  EXPECT_EQ(read_file(moved / "a" / "b" / "c" / "Deep4.rpp"), "FILE /Music/Song/x.wav\n");
  EXPECT_EQ(read_file(moved / "Song.rpp-bak"), "FILE /Music/Song/x.wav\n");
  EXPECT_EQ(batch.ops().size(), 3u);
}

TEST_F(RppPaths, FolderMoveStopsAtAProjectThatCantBeRead) {
  fs::path moved = tree / "Song";
  // The byte 0xc3 opens a two-byte sequence that "(" can't continue.
  write_file(moved / "Bad.rpp", "FILE /old/\xc3(.wav\n");
  EXPECT_THROW(rewrite_rpp_media_paths(batch, moved, "/old"), Error);
}

}  // namespace
}  // namespace vellora
