// The media index: who uses which media file, read again only for sessions that changed.
#include "core/media/media_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/base/clock.h"
#include "core/base/sqlite.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/library/scan.h"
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

// A long list is looked at ahead on other threads: every session still lands in the order
// given, once, whether it appears twice (within one run of looks or across runs), is gone,
// can't be read, or changed since the last scan.
TEST_F(MediaIndexTest, ALongListGivesTheSameAnswerAsTheSessionsOneByOne) {
  constexpr int kSongs = 400;
  std::vector<fs::path> sessions;
  for (int n = 0; n < kSongs; ++n) {
    fs::path path = dir / "Lib" / ("Song" + std::to_string(n)) / "Song.rpp";
    std::string text = "FILE Media/take.wav\nFILE \"" +
                       (dir / "Shared" / ("hit" + std::to_string(n % 7) + ".wav")).string() + "\"\n";
    write_file(path, n % 50 == 13 ? std::string("FILE a\xff.wav\n") : text);
    sessions.push_back(path);
  }
  // Repeats close by and far apart, and sessions that are not there.
  sessions.insert(sessions.begin() + 5, sessions[3]);
  sessions.push_back(sessions[1]);
  sessions.push_back(dir / "Lib" / "Gone" / "Gone.rpp");
  sessions.insert(sessions.begin() + 200, dir / "Lib" / "Gone2" / "Gone2.rpp");

  auto expect_answer = [&](const MediaUsers& users) {
    // Every session that is there, once, in the order given.
    std::vector<std::string> once;
    for (const auto& session : sessions) {
      if (fs::exists(session) && std::find(once.begin(), once.end(), session.string()) == once.end())
        once.push_back(session.string());
    }
    EXPECT_EQ(users.sessions, once);
    ASSERT_EQ(users.sessions.size(), static_cast<size_t>(kSongs));
    for (int n = 0; n < kSongs; ++n) {
      fs::path song_folder = dir / "Lib" / ("Song" + std::to_string(n));
      Users own = users.users_of((song_folder / "Media" / "take.wav").string());
      if (n % 50 == 13) {
        EXPECT_TRUE(own.empty()) << n;
      } else {
        EXPECT_EQ(own, Users{(song_folder / "Song.rpp").string()}) << n;
      }
    }
    for (int hit = 0; hit < 7; ++hit) {
      Users expected;
      for (const auto& text : once) {
        int n = std::stoi(fs::path(text).parent_path().filename().string().substr(4));
        if (n % 7 == hit && n % 50 != 13) expected.push_back(text);
      }
      EXPECT_EQ(users.users_of((dir / "Shared" / ("hit" + std::to_string(hit) + ".wav")).string()), expected);
    }
    Users unreadable;
    for (int n = 13; n < kSongs; n += 50)
      unreadable.push_back((dir / "Lib" / ("Song" + std::to_string(n))).string());
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(users.unreadable, unreadable);
  };

  expect_answer(scan_session_media(index, sessions));
  EXPECT_EQ(index.size(), static_cast<size_t>(kSongs));
  // Unchanged, the answer comes from the index; a changed session is read again.
  expect_answer(scan_session_media(index, sessions));
  write_file(sessions[300], "FILE Media/other.wav\n");
  MediaUsers users = scan_session_media(index, sessions);
  EXPECT_EQ(users.users_of((sessions[300].parent_path() / "Media" / "other.wav").string()),
            Users{sessions[300].string()});
  EXPECT_TRUE(users.users_of((sessions[300].parent_path() / "Media" / "take.wav").string()).empty());
}

// Sessions of one project name their media in a few folders deep in the library: the file
// keeps each folder once, so it is a small part of the lists' text, and the next run reads
// every path back as it was written, whatever its form.
TEST_F(MediaIndexTest, AKeptIndexHoldsEachFolderOnceAndGivesEveryPathBackAsWritten) {
  fs::path file = dir / "data" / "media-index.sqlite";
  fs::create_directories(file.parent_path());
  fs::path project = dir / "Clients" / "A Long Client Name" / "2026" / "A Long Project Name For An Album";
  std::vector<fs::path> sessions;
  size_t path_text = 0;
  for (int n = 0; n < 200; ++n) {
    fs::path session =
        project / "Sessions" / ("Song " + std::to_string(n / 4) + "_v" + std::to_string(n % 4) + ".rpp");
    std::string text;
    for (int take = 0; take < 20; ++take) {
      fs::path media = take % 2 == 0
                           ? project / "Audio Files" / ("Audio " + std::to_string(take) + "_01.wav")
                           : project / "Samples" / "Imported" / ("Loop " + std::to_string(take) + ".wav");
      text += "FILE \"" + media.string() + "\"\n";
      path_text += media.string().size();
    }
    // Forms a folder or name may take: relative, doubled and trailing separators, a folder
    // and a file with one name, no name at all, and text beyond ASCII.
    text +=
        "FILE Media//Take.wav\nFILE \"Media/Take.wav/\"\nFILE Media\nFILE \"Café Ünïcode/Ça.wav\"\nFILE /\n";
    write_file(session, text);
    set_modified_time(session, 1700000000 + n);
    sessions.push_back(session);
  }
  // A list whose whole text is shorter than a string keeps in itself.
  fs::path tiny = dir / "Tiny.rpp";
  write_file(tiny, "FILE /x\n");
  sessions.push_back(tiny);
  MediaUsers first_users;
  std::vector<std::vector<fs::path>> first_lists;
  {
    MediaIndex first(file);
    first_users = scan_session_media(first, sessions);
    for (const auto& session : sessions) first_lists.push_back(*media_index_entry(first, session)->media);
  }
  EXPECT_LT(fs::file_size(file), path_text / 10);
  EXPECT_FALSE(fs::exists(file.string() + "-wal") && fs::file_size(file.string() + "-wal") > 0);

  MediaIndex next(file);
  MediaUsers users = scan_session_media(next, sessions);
  EXPECT_EQ(users.sessions, first_users.sessions);
  EXPECT_EQ(users.users, first_users.users);
  EXPECT_EQ(users.unreadable, first_users.unreadable);
  for (size_t n = 0; n < sessions.size(); ++n) {
    auto entry = media_index_entry(next, sessions[n]);
    ASSERT_TRUE(entry && entry->media);
    EXPECT_EQ(*entry->media, first_lists[n]);
    if (sessions[n] == tiny) continue;
    EXPECT_EQ(entry->media->size(), 25u);
    EXPECT_EQ(entry->stamp, 1700000000u + n);
  }
  EXPECT_EQ(users.users_of("/x"), Users{tiny.string()});
  EXPECT_TRUE(users.users.contains((project / "Sessions" / "Café Ünïcode" / "Ça.wav").string()));
}

// Two processes keep one file: each numbers the folders and names it meets, and each reads the
// other's lists back as they were written, whichever numbered first.
TEST_F(MediaIndexTest, TwoIndexesOnOneFileReadEachOthersLists) {
  fs::path file = dir / "data" / "media-index.sqlite";
  fs::create_directories(file.parent_path());
  auto session = [&](const std::string& name) {
    fs::path path = dir / name / (name + ".rpp");
    write_file(path, "FILE \"" + (dir / name / "Audio" / (name + " take.wav")).string() + "\"\n");
    return path;
  };
  fs::path first = session("First"), second = session("Second"), third = session("Third");
  MediaIndex a(file), b(file);
  scan_session_media(a, {first});
  scan_session_media(b, {first, second});
  scan_session_media(a, {first, second, third});
  for (MediaIndex* index : {&a, &b}) {
    for (const fs::path& s : {first, second, third}) {
      auto entry = media_index_entry(*index, s);
      ASSERT_TRUE(entry && entry->media) << s;
      EXPECT_EQ(*entry->media,
                std::vector<fs::path>{s.parent_path() / "Audio" / (s.stem().string() + " take.wav")});
    }
  }
}

// A file kept in the layout of earlier releases, whole lists of text, is made anew: its lists
// are read again rather than taken for the new layout's.
TEST_F(MediaIndexTest, AnIndexOfTheEarlierLayoutIsReadAgain) {
  fs::path file = dir / "data" / "media-index.sqlite";
  fs::create_directories(file.parent_path());
  write_file(song, "FILE a.wav\n");
  set_modified_time(song, 1700000000);
  {
    Connection old(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    old.execute_batch(
        "CREATE TABLE media (key TEXT PRIMARY KEY, stamp INTEGER NOT NULL, size INTEGER NOT NULL, "
        "readable INTEGER NOT NULL, paths BLOB NOT NULL) WITHOUT ROWID");
    auto row = old.prepare("INSERT INTO media VALUES (?1, 1700000000, ?2, 1, ?3)");
    row.bind_all(song.string(), static_cast<int64_t>(fs::file_size(song)));
    row.bind_blob(3, (dir / "Song" / "stale.wav").string() + '\0');
    row.run();
  }
  MediaIndex index_of_file(file);
  MediaUsers users = scan_session_media(index_of_file, {song});
  EXPECT_TRUE(users.users.contains((dir / "Song" / "a.wav").string()));
  EXPECT_FALSE(users.users.contains((dir / "Song" / "stale.wav").string()));
  EXPECT_EQ(index_of_file.size(), 1u);
}

// The start-up pass reads the catalogue's sessions into the index, so a command after it finds
// every list there.
TEST_F(MediaIndexTest, TheStartUpPassFillsTheIndexWithEveryCataloguedSession) {
  fs::path library = dir / "Library";
  std::vector<fs::path> sessions;
  // The pass reads projects its own way: every form a FILE line takes must come out as a
  // full look at the session lists it.
  const std::string lines =
      "  FILE \"Audio\\Sub\\Take.wav\"\n  FILE \"\\Root\\x.wav\"\n  FILE \"D:\\Audio\\x.wav\"\n"
      "  FILE /abs/Samples/hit.wav\n  FILE bare.wav 1\n  FILE \"a:b\\c.wav\"\n  FILE '..\\Up\\y.wav'\n";
  for (int n = 0; n < 3; ++n) {
    fs::path session = library / ("Song " + std::to_string(n)) / ("Song " + std::to_string(n) + ".rpp");
    write_file(session,
               "<REAPER_PROJECT\n  FILE \"Audio/Take " + std::to_string(n) + ".wav\"\n" + lines + ">\n");
    sessions.push_back(session);
  }
  fs::path db_path = dir / "catalogue.sqlite";
  {
    Connection db = open_catalogue(db_path);
    insert_root(db, library.string(), "index");
    scan_root(db, library, unix_now());
  }
  std::mutex lock;
  media_index_pass(db_path, lock, index);
  EXPECT_EQ(index.size(), sessions.size());
  MediaIndex looked;
  (void)scan_session_media(looked, sessions);
  for (int n = 0; n < 3; ++n) {
    const fs::path& session = sessions[static_cast<size_t>(n)];
    auto entry = media_index_entry(index, session);
    ASSERT_TRUE(entry && entry->media) << n;
    ASSERT_EQ(entry->media->size(), 8u);
    EXPECT_EQ(entry->media->front(),
              session.parent_path() / "Audio" / ("Take " + std::to_string(n) + ".wav"));
    EXPECT_EQ((*entry->media)[1], session.parent_path() / "Audio/Sub/Take.wav");
    EXPECT_EQ((*entry->media)[2], fs::path("/Root/x.wav"));
    EXPECT_EQ((*entry->media)[3], fs::path("D:\\Audio\\x.wav"));
    auto full = media_index_entry(looked, session);
    ASSERT_TRUE(full && full->media) << n;
    EXPECT_EQ(*entry->media, *full->media) << n;
  }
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
