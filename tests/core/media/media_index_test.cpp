// The media index: who uses which media file, read again only for sessions that changed.
#include "core/media/media_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_times.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::set_modified_time;
using test::write_file;

using Users = std::vector<std::string>;

struct MediaIndexTest : ::testing::Test {
  test::TempDir dir;
  MediaIndex index;
  fs::path song = dir / "Song" / "Song.rpp";
  fs::path other = dir / "Other" / "Other.rpp";
};

TEST_F(MediaIndexTest, ListsEachSessionOncePerFileByKey) {
  write_file(song, "FILE Media/a.wav\n  FILE Media/../Media/a.wav\nFILE \"" +
                       (dir / "Shared/Kick.wav").string() + "\"\nFILE Media/a.wav\n");
  write_file(other, "FILE " + (dir / "Shared/Kick.wav").string() + "\nFILE " +
                        (dir / "Shared/kick.wav").string() + "\n");
  MediaUsers users = scan_session_media(index, {song, other});
  EXPECT_EQ(users.users.size(), 3u);
  EXPECT_EQ(users.users_of((dir / "Song/Media/a.wav").string()), Users{song.string()});
  EXPECT_EQ(users.users_of((dir / "Shared/Kick.wav").string()), (Users{song.string(), other.string()}));
  // Letter case makes two files here: nothing folds them together.
  EXPECT_EQ(users.users_of((dir / "Shared/kick.wav").string()), Users{other.string()});
  EXPECT_TRUE(users.unreadable.empty());

  ASSERT_TRUE(media_index_entry(index, fs::path((dir / "Song").string() + "//Song.rpp")));
  EXPECT_EQ(media_index_entry(index, song)->media->size(), 4u);

  // A deleted session is dropped; an empty list empties the index.
  fs::remove(other);
  users = scan_session_media(index, {song, other});
  EXPECT_FALSE(media_index_entry(index, other));
  EXPECT_EQ(users.users_of((dir / "Shared/Kick.wav").string()), Users{song.string()});
  EXPECT_TRUE(scan_session_media(index, {}).users.empty());
  EXPECT_EQ(index.size(), 0u);
}

TEST_F(MediaIndexTest, ReadsASessionAgainOnlyWhenItsTimeOrSizeChanged) {
  write_file(song, "FILE a.wav\n");
  set_modified_time(song, 1700000000);
  scan_session_media(index, {song});

  // Same time and size: the cached list stands, the file is not read.
  write_file(song, "FILE b.wav\n");
  set_modified_time(song, 1700000000);
  EXPECT_TRUE(scan_session_media(index, {song}).users.contains((dir / "Song/a.wav").string()));

  // Same second, another size: read again.
  write_file(song, "FILE bb.wav\n");
  set_modified_time(song, 1700000000);
  EXPECT_TRUE(scan_session_media(index, {song}).users.contains((dir / "Song/bb.wav").string()));

  // Another time: read again.
  write_file(song, "FILE cc.wav\n");
  set_modified_time(song, 1700000001);
  EXPECT_TRUE(scan_session_media(index, {song}).users.contains((dir / "Song/cc.wav").string()));
}

TEST_F(MediaIndexTest, AnIndexKeptInAFileServesTheNextRunAndOneDamagedIsMadeAnew) {
  fs::path file = dir / "data" / "media-index.sqlite";
  fs::create_directories(file.parent_path());
  write_file(song, "FILE a.wav\n");
  set_modified_time(song, 1700000000);
  {
    MediaIndex first(file);
    scan_session_media(first, {song});
  }
  // The next run trusts the stored list of a session with the same time and size.
  write_file(song, "FILE b.wav\n");
  set_modified_time(song, 1700000000);
  {
    MediaIndex next(file);
    EXPECT_TRUE(scan_session_media(next, {song}).users.contains((dir / "Song/a.wav").string()));
  }
  // A file that is no database is replaced, and the session read again.
  write_file(file, "not a database");
  MediaIndex damaged(file);
  EXPECT_TRUE(scan_session_media(damaged, {song}).users.contains((dir / "Song/b.wav").string()));
  EXPECT_EQ(damaged.size(), 1u);
}

TEST_F(MediaIndexTest, SessionsWhoseMediaCantBeListedMarkTheirFolder) {
  fs::path odd = dir / "Odd";
  write_file(odd / "Take.ptx", "pro tools");
  write_file(odd / "Broken.rpp", "FILE a\xff.wav\n");
  write_file(odd / "Notes.txt", "notes");
  fs::path bundle = dir / "Beat.logicx";
  write_file(bundle / "Alternatives" / "000" / "ProjectData", "not a project");
  MediaUsers users =
      scan_session_media(index, {odd / "Take.ptx", odd / "Broken.rpp", odd / "Notes.txt", bundle});
  // The bundle is read as Logic Pro (it names no media); the rest mark their folder once.
  EXPECT_EQ(users.unreadable, Users{odd.string()});
  EXPECT_TRUE(users.users.empty());
  ASSERT_TRUE(media_index_entry(index, bundle));
  EXPECT_TRUE(media_index_entry(index, bundle)->media);

  // A FIFO and a folder named as projects are stamped as they stand and never read; the
  // folder marks itself, the FIFO its folder.
  fs::path pipe = dir / "Pipes" / "Live.rpp";
  fs::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::path folder = dir / "Folder.rpp";
  fs::create_directories(folder);
  users = scan_session_media(index, {pipe, folder, odd / "Broken.rpp"});
  EXPECT_EQ(users.unreadable, (Users{folder.string(), odd.string(), pipe.parent_path().string()}));
  for (const fs::path& session : {pipe, folder}) {
    auto entry = media_index_entry(index, session);
    ASSERT_TRUE(entry) << session;
    EXPECT_FALSE(entry->media) << session;
  }
  EXPECT_EQ(media_index_entry(index, folder)->stamp, bundle_modified_secs(folder));
}

TEST_F(MediaIndexTest, ABundleIsStampedByItsNewestFileUpToThreeLevels) {
  fs::path bundle = dir / "Beat.logicx";
  write_file(bundle / "a" / "b" / "level3", "x");
  write_file(bundle / "a" / "b" / "c" / "level4", "x");
  for (const char* p : {"", "a", "a/b", "a/b/c", "a/b/level3", "a/b/c/level4"})
    set_modified_time(bundle / p, 1600000000);
  EXPECT_EQ(bundle_modified_secs(bundle), 1600000000u);
  set_modified_time(bundle / "a" / "b" / "c" / "level4", 1700000000);
  EXPECT_EQ(bundle_modified_secs(bundle), 1600000000u);
  set_modified_time(bundle / "a" / "b" / "level3", 1700000000);
  EXPECT_EQ(bundle_modified_secs(bundle), 1700000000u);
}

}  // namespace
}  // namespace vellora
