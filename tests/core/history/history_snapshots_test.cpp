// History snapshots: the per-session folder, taking a snapshot on a change and not on an
// identical save, listing, and thinning out as snapshots age.
#include "core/history/history_snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/history/file_copy.h"
#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"
#include "support/file_times.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(fs::path(e.path).filename().string());
  return out;
}

ProjectMeta project_meta(const char* id) {
  ProjectMeta meta;
  meta.id = id;
  meta.name = "Album";
  meta.created_at = "2025-01-01T00:00:00+00:00";
  return meta;
}

TEST(HistorySnapshots, HashesAndStamps) {
  EXPECT_EQ(fnv1a_64("mixes/song_v3.rpp") & 0xffffffff, 0xb23e52ffu);
  // Values of the reference SipHash-1-3 with zero keys.
  EXPECT_EQ(siphash13_zero_keys("a"), 0x407448d2b89b1813ull);
  EXPECT_EQ(siphash13_zero_keys("abcdefgh\xff"), 0x5cd7657fa7f96c16ull);
  EXPECT_EQ(siphash13_zero_keys("/users/ann/music/song.rpp\xff"), 0x942809c20eb6f82full);

  EXPECT_EQ(snapshot_stamp(1740838953), "20250301-142233");
  int64_t at = 0;
  EXPECT_TRUE(parse_snapshot_stamp("20250301-142233", at));
  EXPECT_EQ(at, 1740838953);
  for (const char* bad : {"20250230-120000", "20250301-142260", "20250301_142233", "20250301-14223",
                          "2025030a-142233", " 20250301-142233"}) {
    EXPECT_FALSE(parse_snapshot_stamp(bad, at)) << bad;
  }
}

TEST(HistorySnapshots, FolderInsideTheProjectOrTheFallback) {
  TempDir dir;
  fs::path project = dir / "Album";
  write_project_meta(project, project_meta("p1"));
  fs::path fallback = dir / "data" / "history";
  EXPECT_EQ(history_folder(project / "Mixes" / "Song_v3.rpp", fallback),
            project / ".vellora" / "history" / "Song-hb23e52ff");
  EXPECT_EQ(history_folder("/Users/Ann/Music/Song.rpp", fallback), fallback / "Song-hdf5b24ff");
  // The hash ignores letter case, the base keeps it.
  EXPECT_EQ(history_folder(project / "MIXES" / "song_V3.rpp", fallback),
            project / ".vellora" / "history" / "song-hb23e52ff");
}

TEST(HistorySnapshots, OlderFoldersAreAdopted) {
  TempDir dir;
  fs::path fallback = dir / "history";
  fs::path session = dir / "Music" / "Song.rpp";
  fs::path current = history_folder(session, fallback);

  // Named by the whole path's older hash: renamed.
  std::string whole = session.string();
  for (char& c : whole) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<uint32_t>(siphash13_zero_keys(whole + "\xff")));
  write_file(fallback / (std::string("Song-") + hex) / "20250101-000000__Song.rpp", "a");
  EXPECT_EQ(list_history_snapshots(session, fallback).size(), 1u);
  EXPECT_TRUE(fs::exists(current / "20250101-000000__Song.rpp"));

  // The only folder of the older pattern holding a snapshot of this file name: renamed.
  fs::path other = dir / "Other" / "Song.rpp";
  write_file(fallback / "Song-1a2b3c4d" / "20250101-000000__Song.rpp", "b");
  EXPECT_EQ(list_history_snapshots(other, fallback).size(), 1u);
  EXPECT_FALSE(fs::exists(fallback / "Song-1a2b3c4d"));

  // Two candidates: nothing moves.
  fs::path third = dir / "Third" / "Song.rpp";
  write_file(fallback / "Song-00000001" / "x__Song.rpp", "c");
  write_file(fallback / "Song-00000002" / "x__Song.rpp", "d");
  EXPECT_TRUE(list_history_snapshots(third, fallback).empty());
  EXPECT_TRUE(fs::exists(fallback / "Song-00000001"));
}

TEST(HistorySnapshots, ListingNamesTimesAndLeftovers) {
  TempDir dir;
  fs::path fallback = dir / "history";
  fs::path session = dir / "Song.rpp";
  fs::path folder = history_folder(session, fallback);
  write_file(folder / "20250301-142233__Song.rpp", "abc");
  write_file(folder / "loose-file", "abcd");
  set_modified_time(folder / "loose-file", 1000);
  write_file(folder / "20250230-120000__Song.rpp", "ab");
  set_modified_time(folder / "20250230-120000__Song.rpp", 2000);
  write_file(folder / ".20250302-000000__Song.rpp.a1b2c3.vellora-partial", "cut short");
  fs::create_directories(folder / "sub");

  auto entries = list_history_snapshots(session, fallback);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (HistoryEntry{(folder / "20250301-142233__Song.rpp").string(), 1740838953, 3,
                                      "Song.rpp", "Vellora", true}));
  EXPECT_EQ(entries[1].name, "Song.rpp");
  EXPECT_EQ(entries[1].at, 2000);
  EXPECT_EQ(entries[2].name, "loose-file");
  EXPECT_EQ(entries[2].at, 1000);
  EXPECT_EQ(entries[2].size, 4u);
}

TEST(HistorySnapshots, TakenOnChangeSkippedWhenEqual) {
  TempDir dir;
  fs::path project = dir / "Album";
  write_project_meta(project, project_meta("p1"));
  fs::path session = project / "Song.rpp";
  fs::path fallback = dir / "history";
  int64_t now = 1740838953 + 100;

  write_file(session, "<REAPER_PROJECT 1>\n");
  set_modified_time(session, 1740838953);
  take_history_snapshot(session, fallback, now);
  // Saved again with the same bytes: only the time changed.
  set_modified_time(session, 1740838960);
  take_history_snapshot(session, fallback, now);
  write_file(session, "<REAPER_PROJECT 2>\n");
  set_modified_time(session, 1740838970);
  take_history_snapshot(session, fallback, now);

  auto entries = list_history_snapshots(session, fallback);
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"20250301-142250__Song.rpp", "20250301-142233__Song.rpp"}));
  EXPECT_EQ(read_file(entries[0].path), "<REAPER_PROJECT 2>\n");
  EXPECT_EQ(fs::path(entries[0].path).parent_path().parent_path(), project / ".vellora" / "history");
  EXPECT_FALSE(fs::exists(fallback));

  // Moved out of the project: the next snapshot starts a new history in the fallback.
  fs::rename(session, dir / "Song.rpp");
  take_history_snapshot(dir / "Song.rpp", fallback, now);
  EXPECT_EQ(list_history_snapshots(dir / "Song.rpp", fallback).size(), 1u);
  EXPECT_EQ(list_history_snapshots(session, fallback).size(), 2u);
}

TEST(HistorySnapshots, NoSnapshotThroughALinkPlantedInTheHistory) {
  TempDir dir;
  fs::path project = dir / "Album";
  write_project_meta(project, project_meta("p1"));
  fs::path session = project / "Song.rpp";
  fs::path fallback = dir / "history";
  write_file(session, "<REAPER_PROJECT 1>\n");
  set_modified_time(session, 1740838953);
  fs::path folder = history_folder(session, fallback);
  fs::path outside = dir / "Outside";
  for (fs::path link : {project / ".vellora" / "history", folder}) {
    fs::remove_all(project / ".vellora" / "history");
    fs::remove_all(outside);
    fs::create_directories(link.parent_path());
    // Old files of the snapshot pattern there would be pruned if the writer went through.
    for (int i = 0; i < 70; ++i)
      write_file(outside / folder.filename() / (snapshot_stamp(1000000000 + i * 86400 * 8) + "__Song.rpp"),
                 "old");
    fs::create_directory_symlink(link == folder ? outside / folder.filename() : outside, link);
    take_history_snapshot(session, fallback, 1740838953 + 100);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside / folder.filename()), fs::directory_iterator()),
              70)
        << link;
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST(HistorySnapshots, OnlyNonEmptySessionFilesUpTo256MiB) {
  TempDir dir;
  fs::path fallback = dir / "history";
  auto snapshots_of = [&](const fs::path& p) {
    take_history_snapshot(p, fallback, 2000000000);
    return list_history_snapshots(p, fallback).size();
  };
  write_file(dir / "Empty.rpp", "");
  EXPECT_EQ(snapshots_of(dir / "Empty.rpp"), 0u);
  write_file(dir / "notes.txt", "text");
  EXPECT_EQ(snapshots_of(dir / "notes.txt"), 0u);
  fs::create_directories(dir / "Song.logicx");
  EXPECT_EQ(snapshots_of(dir / "Song.logicx"), 0u);
  write_file(dir / "Over.rpp", "");
  fs::resize_file(dir / "Over.rpp", 268435457);
  EXPECT_EQ(snapshots_of(dir / "Over.rpp"), 0u);
  write_file(dir / "Limit.rpp", "");
  fs::resize_file(dir / "Limit.rpp", 268435456);
  EXPECT_EQ(snapshots_of(dir / "Limit.rpp"), 1u);
}

TEST(HistorySnapshots, PruningOverTwoMonths) {
  TempDir dir;
  fs::path folder = dir / "Song-h00000000";
  constexpr int64_t kDay = 86400;
  const int64_t now = 1767225600;  // 2026-01-01 00:00 UTC, a Thursday
  // Four saves a day for 62 days, at 01:00, 07:00, 13:00 and 19:00 UTC.
  for (int day = 0; day < 62; ++day) {
    for (int hour : {1, 7, 13, 19}) {
      int64_t at = now - (day + 1) * kDay + hour * 3600;
      write_file(folder / (snapshot_stamp(at) + "__Song.rpp"), "x");
    }
  }
  prune_history_snapshots(folder, now);

  std::vector<int64_t> kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    int64_t at = 0;
    ASSERT_TRUE(parse_snapshot_stamp(entry.path().filename().string().substr(0, 15), at));
    kept.push_back(at);
  }
  std::sort(kept.rbegin(), kept.rend());
  ASSERT_FALSE(kept.empty());
  // The last two days whole; then one a day, the newest of its day; then one a week.
  size_t i = 0;
  for (; i < kept.size() && now - kept[i] < 2 * kDay; ++i) {
  }
  EXPECT_EQ(i, 8u);  // every save of the last two days
  std::set<int64_t> days, weeks;
  for (; i < kept.size(); ++i) {
    int64_t age = now - kept[i];
    if (age < 32 * kDay) {
      EXPECT_TRUE(days.insert(kept[i] / kDay).second);
      EXPECT_EQ(kept[i] % kDay, 19 * 3600);
    } else {
      EXPECT_TRUE(weeks.insert(kept[i] / (7 * kDay)).second);
    }
  }
  EXPECT_EQ(days.size(), 30u);
  EXPECT_GE(weeks.size(), 4u);
  EXPECT_LE(kept.size(), 60u);
}

TEST(HistorySnapshots, PruningCapsAtSixty) {
  TempDir dir;
  fs::path folder = dir / "Song-h00000000";
  const int64_t now = 1767225600;
  for (int i = 0; i < 70; ++i) write_file(folder / (snapshot_stamp(now - 60 * i) + "__Song.rpp"), "x");
  prune_history_snapshots(folder, now);
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++count;
  EXPECT_EQ(count, 60);
  EXPECT_TRUE(fs::exists(folder / (snapshot_stamp(now) + "__Song.rpp")));
  EXPECT_FALSE(fs::exists(folder / (snapshot_stamp(now - 60 * 69) + "__Song.rpp")));
}

}  // namespace
}  // namespace vellora::test
