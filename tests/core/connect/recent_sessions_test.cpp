// Reading Ardour's and Audacity's own lists of recent sessions.
#include "core/connect/recent_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/connect/ardour/ardour_recent.h"
#include "core/connect/audacity/audacity_recent.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Sets access and modification time to whole seconds, so the tests decide which file is newest
// instead of the order of writing. A failed ASSERT here leaves only this helper; the calling test
// goes on.
void set_mtime(const fs::path& path, int64_t secs) {
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Lines come as name, folder, name, folder. The fifth line has no partner and is dropped.
TEST(RecentSessions, PairsLinesTwoByTwo) {
  const auto pairs = recent_session_pairs({"a", "/s/a", "b", "/s/b", "c"});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", "/s/b"}));
  EXPECT_TRUE(recent_session_pairs({}).empty());
}

// A folder counts when its name starts with ardour or mixbus in either case and it holds a regular
// file called "recent".
TEST(RecentSessions, FindsArdourAndMixbusConfigFolders) {
  TempDir home;
  // "other" has a "recent" file as well, so only its name can keep it out.
  for (const char* name : {"ardour7", "Ardour8", "mixbus9", "other"})
    write_file(home / ".config" / name / "recent", "");
  fs::create_directories(home / ".config" / "ardour6");             // no "recent" file
  write_file(home / ".config" / "ardour5", "");                     // not a folder
  fs::create_directories(home / ".config" / "ardour4" / "recent");  // "recent" is no file
  write_file(home / "Library" / "Preferences" / "Ardour6" / "recent", "");

  std::vector<std::string> found;
  // The folders are handed out one at a time, and an empty optional marks the end.
  auto dirs = ardour_config_dirs(home.path());
  while (auto dir = dirs.next()) found.push_back(dir->lexically_relative(home.path()).string());
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], "Library/Preferences/Ardour6");  // the bases in their order
  // A directory is listed in no fixed order, so the three names from .config are sorted first. The
  // Library entry stays out of the sort because its place in front is part of the check. Capital
  // letters sort before small ones, which puts Ardour8 ahead of ardour7.
  std::sort(found.begin() + 1, found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Library/Preferences/Ardour6", ".config/Ardour8",
                                             ".config/ardour7", ".config/mixbus9"}));
  TempDir empty;
  EXPECT_FALSE(ardour_config_dirs(empty.path()).next());
}

// The newest "recent" file is chosen first, then its first pair gives the session's name and
// folder. The time passed in only decides how sure the guess is.
TEST(RecentSessions, ArdourSessionFromTheListWrittenLast) {
  TempDir home;
  const auto song = home / "Sessions" / "Song";
  const auto older = home / "Sessions" / "Older";
  write_file(song / "Song.ardour", "<Session/>");
  write_file(older / "Older.ardour", "<Session/>");
  write_file(home / ".config" / "ardour7" / "recent", "Older\n" + older.string() + "\n");
  // Blank lines and carriage returns must go before the lines are paired. Otherwise the two
  // leading blank lines would form a pair of their own.
  write_file(home / ".config" / "ardour8" / "recent",
             "\r\n  \nSong\r\n" + song.string() + "\r\nOlder\n" + older.string() + "\n");
  set_mtime(home / ".config" / "ardour7" / "recent", 1'000'000);
  set_mtime(home / ".config" / "ardour8" / "recent", 2'000'000);

  // The list was written at 2'000'000. A time 4 seconds later still makes the guess sure, 6
  // seconds later doesn't, and without a time it isn't sure either.
  auto guess = find_ardour_session(home.path(), 2'000'004);
  EXPECT_EQ(guess.path, song / "Song.ardour");
  EXPECT_TRUE(guess.confident);
  EXPECT_FALSE(find_ardour_session(home.path(), 2'000'006).confident);
  EXPECT_FALSE(find_ardour_session(home.path(), std::nullopt).confident);

  // The session file was renamed: the newest ".ardour" file of the folder stands in.
  fs::rename(song / "Song.ardour", song / "Song v2.ardour");
  write_file(song / "Song v1.ardour", "<Session/>");
  write_file(song / "Song.bak", "");
  // v1 was written after v2 was made, so without set times it would count as the newest.
  // "Song.bak" keeps the current time and is newer than both, but its extension rules it out.
  set_mtime(song / "Song v1.ardour", 1'500'000);
  set_mtime(song / "Song v2.ardour", 1'600'000);
  EXPECT_EQ(find_ardour_session(home.path(), std::nullopt).path, song / "Song v2.ardour");

  // The list's second entry, Older, still exists, yet it isn't offered: a missing first session
  // gives no guess rather than a wrong one.
  fs::remove_all(song);
  EXPECT_FALSE(find_ardour_session(home.path(), 2'000'000).path);
  // A name without a folder makes no pair. The ardour7 list still names an existing session, but
  // only the list written last is consulted.
  write_file(home / ".config" / "ardour8" / "recent", "Song\n");
  EXPECT_FALSE(find_ardour_session(home.path(), 2'000'000).path);
}

// The entry with the highest number in the [RecentFiles] section is taken, and if its file is gone
// there is no guess, even with an older file still present.
TEST(RecentSessions, AudacityProjectFromRecentFiles) {
  TempDir home;
  const auto cfg = home / ".config" / "audacity" / "audacity.cfg";
  write_file(home / "a.aup3", "");
  write_file(home / "b.aup3", "");
  // The backslash is part of this file's name. The configuration writes it doubled, so the reader
  // has to undo the escape to find the file.
  write_file(home / "x\\y.aup3", "");
  struct Case {
    std::string config;
    std::optional<fs::path> path;
  };
  // Section and key names match in any case. An empty value, "files", "file-1" and a number as
  // long as 99999999999 don't count as entries, so file4 wins in that case. Keys before the
  // section's header or after the next header are ignored too.
  const std::string a = (home / "a.aup3").string(), b = (home / "b.aup3").string();
  // Audacity stores the list oldest first: the highest number is the newest.
  const std::vector<Case> cases = {
      {"[RecentFiles]\nfile1=" + b + "\nfile0=" + a + "\n", home / "b.aup3"},
      {"[recentfiles]\r\n  File0 = " + a + "  \r\nfile1=" + b + "\n", home / "b.aup3"},
      {"[RecentFiles]\nfile+2=" + b + "\nfile3=" + a + "\n", home / "a.aup3"},
      {"[RecentFiles]\nfile0=" + (home / "x\\\\y.aup3").string() + "\n", home / "x\\y.aup3"},
      {"[RecentFiles]\nfile1=" + (home / "gone.aup3").string() + "\nfile0=" + a + "\n", std::nullopt},
      {"[RecentFiles]\nfile9=\nfiles=" + b + "\nfile-1=" + b + "\nfile99999999999=" + b + "\nfile4=" + a +
           "\n",
       home / "a.aup3"},
      {"file0=" + a + "\n[Other]\nfile0=" + a + "\n", std::nullopt},
      {"[RecentFiles]\nfile0=" + a + "\n[Other]\n", home / "a.aup3"},
      {"[Other]\n[RecentFiles]\n[More]\nfile0=" + a + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(cfg, c.config);
    // No window title is given, so the list alone decides.
    const auto guess = find_audacity_project(home.path(), std::nullopt);
    EXPECT_EQ(guess.path, c.path) << c.config;
    // Audacity rewrites its list soon after it starts, whatever it has open: never sure alone.
    EXPECT_FALSE(guess.confident) << c.config;
  }

  // The configuration written last wins.
  write_file(cfg, "[RecentFiles]\nfile0=" + a + "\n");
  write_file(home / ".audacity-data" / "audacity.cfg", "[RecentFiles]\nfile0=" + b + "\n");
  // The second configuration was written later, so the times are set to make the first one the
  // newest.
  set_mtime(cfg, 3'000'000);
  set_mtime(home / ".audacity-data" / "audacity.cfg", 2'000'000);
  EXPECT_EQ(find_audacity_project(home.path(), std::nullopt).path, home / "a.aup3");
  EXPECT_EQ(modified_unix_secs(cfg), 3'000'000);

  // Audacity rewrites the file in place after moving it to a backup: while the backup is there,
  // it holds the whole list and the file may be missing or half written.
  const fs::path backup = cfg.string() + ".bkp";
  // The two disagree on purpose: the backup's newest entry is b, while the file beside it knows
  // only a. Getting b shows that the backup is preferred.
  write_file(backup, "[RecentFiles]\nfile0=" + a + "\nfile1=" + b + "\n");
  write_file(cfg, "[RecentFiles]\nfile0=" + a + "\n");
  EXPECT_EQ(find_audacity_project(home.path(), std::nullopt).path, home / "b.aup3");
  // With both configuration files gone, the backup must still be found by itself.
  fs::remove(cfg);
  fs::remove(home / ".audacity-data" / "audacity.cfg");
  EXPECT_EQ(find_audacity_project(home.path(), std::nullopt).path, home / "b.aup3");
  fs::remove(backup);

  TempDir nothing;
  EXPECT_FALSE(find_audacity_project(nothing.path(), std::nullopt).path);
  EXPECT_FALSE(modified_unix_secs(nothing / "missing"));
}

// A window title picks the listed project whose file name without its extension equals the title,
// wherever it stands in the list. Only one such match makes the guess sure.
TEST(RecentSessions, AudacityProjectNamedByItsWindow) {
  TempDir home;
  // The start of four file names, not a folder: the loops add the last digit and the extension.
  const auto harbour = home / "Harbour Lights" / "Harbour Lights_v00";
  const auto other = home / "Other Song" / "Other Song.aup3";
  const auto twin = home / "Old" / "Other Song.aup3";
  for (int n = 1; n <= 4; ++n) write_file(harbour.string() + std::to_string(n) + ".aup3", "");
  write_file(other, "");
  write_file(twin, "");
  // As Audacity 3.2.4 leaves it after opening Other Song, then saving v001 to v004 in turn.
  std::string list = "[RecentFiles]\nfile01=" + other.string() + "\n";
  // The keys run one ahead of the versions: n = 4 writes file05 for v004, which is therefore the
  // newest. The leading zero must not keep a key from being read as a number.
  for (int n = 1; n <= 4; ++n)
    list += "file0" + std::to_string(n + 1) + "=" + harbour.string() + std::to_string(n) + ".aup3\n";
  write_file(home / ".config" / "audacity" / "audacity.cfg", list);
  const fs::path v004 = harbour.string() + "4.aup3";
  struct Case {
    std::optional<std::string> title;
    std::optional<fs::path> path;
    bool confident;
  };
  // A title that matches no entry gives no path. Falling back to the newest entry would name a
  // project that isn't the one in the window.
  const Case cases[] = {
      {std::nullopt, v004, false},
      {"Harbour Lights_v004", v004, true},
      {"Harbour Lights_v002", fs::path(harbour.string() + "2.aup3"), true},
      {"Other Song", other, true},
      {"Audacity", std::nullopt, false},  // a project never saved
      {"Not Listed", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto guess = find_audacity_project(home.path(), c.title);
    EXPECT_EQ(guess.path, c.path) << c.title.value_or("(no title)");
    EXPECT_EQ(guess.confident, c.confident) << c.title.value_or("(no title)");
  }
  // Two projects of that name: the newer, and not sure of it.
  write_file(home / ".config" / "audacity" / "audacity.cfg", list + "file06=" + twin.string() + "\n");
  // Both entries have the file name "Other Song.aup3". The twin is file06 and the other file01, so
  // the twin is the newer.
  const auto guess = find_audacity_project(home.path(), "Other Song");
  EXPECT_EQ(guess.path, twin);
  EXPECT_FALSE(guess.confident);
}

}  // namespace
}  // namespace vellora
