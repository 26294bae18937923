// A session's whole history (snapshots and DAW backups in one list) and restoring an item
// of it as the session's next version.
#include "core/history/restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/base/error.h"
#include "support/file_times.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(Restore, HistoryMergesSnapshotsBeforeBackupsOfTheSameSecond) {
  TempDir dir;
  fs::path fallback = dir / "data" / "history";
  fs::path session = dir / "Music" / "Song.rpp";
  write_file(session, "now");
  fs::path folder = history_folder(session, fallback);
  write_file(folder / "20231114-221320__Song.rpp", "snap");  // 1700000000
  write_file(folder / "20231114-221330__Song.rpp", "snap2");
  write_file(dir / "Music" / "Song.rpp-bak", "bak");
  set_modified_time(dir / "Music" / "Song.rpp-bak", 1700000000);
  write_file(dir / "Music" / "Backups" / "Song-old.rpp-bak", "old");
  set_modified_time(dir / "Music" / "Backups" / "Song-old.rpp-bak", 1600000000);

  std::vector<std::pair<std::string, int64_t>> seen;
  for (const auto& e : session_history(session, fallback)) seen.emplace_back(e.source, e.at);
  EXPECT_EQ(
      seen,
      (std::vector<std::pair<std::string, int64_t>>{
          {"Vellora", 1700000010}, {"Vellora", 1700000000}, {"REAPER", 1700000000}, {"REAPER", 1600000000}}));
  EXPECT_TRUE(session_history(dir / "Nothing.rpp", fallback).empty());
}

TEST(Restore, ItemsComeBackAsTheNextVersion) {
  TempDir dir;
  fs::path fallback = dir / "data" / "history";
  fs::path session = dir / "Music" / "Song_v002.rpp";
  write_file(session, "current");
  write_file(dir / "Music" / "Song_v001.rpp", "one");
  write_file(fallback / "Song-h00000000" / "20231114-221320__Song_v002.rpp", "snapshot");
  write_file(dir / "Music" / "Backups" / "Song.rpp-bak", "FILE \"../Audio/take 1.wav\"\n");

  fs::path from_snapshot =
      restore_history_item(fallback / "Song-h00000000" / "20231114-221320__Song_v002.rpp", session, fallback);
  EXPECT_EQ(from_snapshot, dir / "Music" / "Song_v003.rpp");
  EXPECT_EQ(read_file(from_snapshot), "snapshot");
  fs::path from_backup = restore_history_item(dir / "Music" / "Backups" / "Song.rpp-bak", session, fallback);
  EXPECT_EQ(from_backup, dir / "Music" / "Song_v004.rpp");
  EXPECT_EQ(read_file(from_backup), "FILE \"../Audio/take 1.wav\"\n");
  EXPECT_EQ(read_file(session), "current");

  EXPECT_TRUE(is_own_snapshot("/Users/Ann/Album/.vellora/history/Song-h1/x__Song.rpp", fallback));
  EXPECT_FALSE(is_own_snapshot(dir / "data" / "history-old" / "x", fallback));

  fs::path logic_backup = dir / "Song.logicx" / "Alternatives" / "000" / "Project File Backups" / "00";
  fs::create_directories(logic_backup);
  try {
    restore_history_item(logic_backup, dir / "Song.logicx", fallback);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "Logic keeps these inside the project. Open it in Logic and use File › Revert to.");
  }
}

TEST(Restore, ARestoredReaperBackupFindsItsMediaFromTheSessionFolder) {
  TempDir dir;
  fs::path music = dir / "Music";
  fs::path session = music / "Song.rpp";
  write_file(session, "current");
  write_file(music / "Audio" / "take 1.wav", "a");
  write_file(music / "here.wav", "h");
  write_file(dir / "Elsewhere" / "far.wav", "f");
  write_file(music / "Backups" / "Song.rpp-bak",
             "<SOURCE\r\n"
             "    FILE \"../Audio/take 1.wav\" 1\r\n"  // works from the backup folder only: rebased
             "    FILE here.wav\n"                     // works from the session folder: kept
             "    FILE ../../Elsewhere/far.wav\n"      // outside the session folder: absolute
             "    FILE ../Audio/gone.wav\n"            // found nowhere: kept
             "    FILE /abs/x.wav\n");
  fs::path restored =
      restore_history_item(music / "Backups" / "Song.rpp-bak", session, dir / "data" / "history");
  EXPECT_EQ(read_file(restored),
            "<SOURCE\r\n"
            "    FILE \"Audio/take 1.wav\" 1\r\n"
            "    FILE here.wav\n"
            "    FILE " +
                (dir / "Elsewhere" / "far.wav").string() +
                "\n"
                "    FILE ../Audio/gone.wav\n"
                "    FILE /abs/x.wav\n");
}

}  // namespace
}  // namespace vellora::test
