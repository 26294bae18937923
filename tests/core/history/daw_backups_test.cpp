// The DAWs' own backups found beside a session, one table row per DAW and place.
#include "core/history/daw_backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/file_times.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(DawBackups, EachDawsNaming) {
  struct Case {
    const char* session;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    std::vector<std::string> listed;
    const char* source;
  } cases[] = {
      {"Song_v3.rpp",
       {"Song_v3.rpp-bak", "Song_v2.rpp-bak", "Backups/Song_v2-2025-01-01_1200.rpp-bak", "Backups/song.rpp",
        "Backups/Other.rpp"},
       {"Backups/Song_v2-2025-01-01_1200.rpp-bak", "Backups/song.rpp", "Song_v3.rpp-bak"},
       "REAPER"},
      {"Song.ptx",
       {"Session File Backups/Song.bak.001.ptx", "Session File Backups/Other.bak.001.ptx"},
       {"Session File Backups/Song.bak.001.ptx"},
       "Pro Tools"},
      {"Song.ardour",
       {"Song.ardour.bak", "Song.pending", "Other.ardour.bak"},
       {"Song.ardour.bak"},
       "Ardour / Mixbus"},
      {"Song v2.als",
       {"Backup/Song [2025-01-02 101010].als", "Backup/Song.txt"},
       {"Backup/Song [2025-01-02 101010].als"},
       "Ableton Live"},
      {"Song.song",
       {"History/Song (1).song", "History/Song.autosave", "Song.autosave", "Other.autosave"},
       {"History/Song (1).song", "History/Song.autosave", "Song.autosave"},
       "Fender Studio Pro"},
      {"Song.cpr",
       {"Song.bak", "Auto Saves/Song-01.bak", "Auto Saves/Song-01.cpr"},
       {"Auto Saves/Song-01.bak", "Song.bak"},
       "Cubase / Nuendo"},
      {"Beat.flp",
       {"Backup/Beat (overwritten at 1201).flp", "Backup/Beat.zip", "backups/Beat 2.FLP"},
       {"Backup/Beat (overwritten at 1201).flp", "backups/Beat 2.FLP"},
       "FL Studio"},
      {"Idea.bwproject",
       {"Backups/Idea-1.bwproject", "Backups/Idea-1.flp"},
       {"Backups/Idea-1.bwproject"},
       "Bitwig Studio"},
      {"Song.aup3", {"Song.aup3-bak", "Backup/Song.aup3"}, {}, ""},
      {"Song.drp", {"Backup/Song.drp"}, {}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / c.session, "session");
    int64_t at = 1700000000;
    for (const auto& file : c.files) {
      write_file(dir / file, "backup");
      set_modified_time(dir / file, at);
    }
    std::vector<std::string> listed;
    for (const auto& entry : list_daw_backups(dir / c.session)) {
      listed.push_back(fs::path(entry.path).lexically_relative(dir.path()).string());
      EXPECT_EQ(entry.source, c.source) << c.session;
      EXPECT_TRUE(entry.restorable);
      EXPECT_EQ(entry.size, 6u);
      EXPECT_EQ(entry.at, at);
      EXPECT_EQ(entry.name, fs::path(entry.path).filename().string());
    }
    // Same time for all: the path order stays.
    EXPECT_EQ(listed, c.listed) << c.session;
  }
}

TEST(DawBackups, NewestFirstAndTheSessionItselfLeftOut) {
  TempDir dir;
  write_file(dir / "Backups" / "Song.rpp", "the session itself");
  write_file(dir / "Backups" / "Song-old.rpp-bak", "old");
  write_file(dir / "Backups" / "Song-new.rpp-bak", "new");
  set_modified_time(dir / "Backups" / "Song-old.rpp-bak", 1000);
  auto entries = list_daw_backups(dir / "Backups" / "Song.rpp");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(fs::path(entries[0].path).filename(), "Song-new.rpp-bak");
  EXPECT_EQ(fs::path(entries[1].path).filename(), "Song-old.rpp-bak");

  write_file(dir / "Song.rpp", "s");
  auto outer = list_daw_backups(dir / "Song.rpp");
  ASSERT_EQ(outer.size(), 3u);
  EXPECT_EQ(fs::path(outer.back().path).filename(), "Song-old.rpp-bak");
  EXPECT_TRUE(list_daw_backups("Song.rpp").empty());
  EXPECT_TRUE(list_daw_backups("/").empty());
}

TEST(DawBackups, LogicProjectFileBackupsAreFolders) {
  TempDir dir;
  fs::path bundle = dir / "Song.logicx";
  fs::create_directories(bundle / "Alternatives" / "000" / "Project File Backups" / "00");
  fs::create_directories(bundle / "Alternatives" / "001" / "Project File Backups" / "01");
  write_file(bundle / "Alternatives" / "000" / "Project File Backups" / "note.txt", "x");
  auto entries = list_daw_backups(bundle);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.source, "Logic Pro");
    EXPECT_FALSE(entry.restorable);
  }
}

}  // namespace
}  // namespace vellora::test
