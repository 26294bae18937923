#include "core/library/scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/clock.h"
#include "core/base/sqlite.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "core/library/folder_available.h"
#include "core/library/notes.h"
#include "core/library/roots.h"
#include "core/library/running_scans.h"
#include "core/records/folder_meta.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::LibraryFixture;
using test::write_file;

TEST_F(LibraryFixture, SessionsBundlesAndSkippedFolders) {
  fs::path root = dir / "Music";
  write_file(root / "Loose" / "Song_v3.rpp", "x");
  write_file(root / "Loose" / "Mix.RPP", "x");
  write_file(root / "Loose" / "Mix.rpp-bak", "x");
  write_file(root / "Loose" / ".rpp", "x");
  write_file(root / "Loose" / "Tune.logicx" / "Alternatives" / "000" / "ProjectData", "x");
  write_file(root / "Loose" / "Tune.logicx" / "Inner.rpp", "x");
  set_mtime(root / "Loose" / "Tune.logicx" / "Alternatives" / "000" / "ProjectData", 2'000'000'000);
  write_file(root / ".git" / "hidden.rpp", "x");
  write_file(root / "node_modules" / "x.rpp", "x");
  write_file(root / "Plugin.app" / "x.rpp", "x");
  write_file(root / "Vellora Backups" / "x.rpp", "x");
  make_project(root / "Song", "p1");
  write_file(root / "Song" / "Audio Files" / "take.rpp", "x");
  write_file(root / "Song" / "Song.als", "x");
  fs::create_directory_symlink(root / "Loose", root / "Link");
  fs::create_symlink(root / "Loose" / "Mix.RPP", root / "Linked.rpp");
  add_root(root, "index");

  ScanSummary s = scan_root(db, root, 100);
  ASSERT_EQ(s.state, ScanState::ok);
  EXPECT_EQ(s.projects, 1u);
  EXPECT_EQ(s.sessions, 4u);
  EXPECT_EQ(session_paths(),
            (std::set<std::string>{p(root / "Loose" / "Song_v3.rpp"), p(root / "Loose" / "Mix.RPP"),
                                   p(root / "Loose" / "Tune.logicx"), p(root / "Song" / "Song.als")}));
  auto song = get_session(db, p(root / "Loose" / "Song_v3.rpp"));
  ASSERT_TRUE(song);
  EXPECT_EQ(song->name, "Song_v3.rpp");
  EXPECT_EQ(song->base_name, "Song");
  EXPECT_EQ(song->version, 3u);
  EXPECT_EQ(song->daw, "reaper");
  EXPECT_EQ(song->dir, p(root / "Loose"));
  EXPECT_EQ(song->size, 1u);
  auto tune = get_session(db, p(root / "Loose" / "Tune.logicx"));
  ASSERT_TRUE(tune);
  EXPECT_EQ(tune->daw, "logic");
  EXPECT_EQ(tune->size, 0u);
  EXPECT_EQ(tune->modified, 2'000'000'000);
  EXPECT_EQ(get_session(db, p(root / "Song" / "Song.als"))->project_id, "p1");
}

TEST_F(LibraryFixture, OwnersUnitFoldersAndEnclosingProject) {
  fs::path root = dir / "Lib";
  make_project(root / "Client" / "Project", "outer", "Sessions");
  make_project(root / "Client" / "Project" / "Sub", "inner");
  write_file(root / "Client" / "Project" / "Sub" / "a.rpp", "x");
  write_file(root / "Client" / "Project" / "b.rpp", "x");
  write_file(root / "Client" / "Project" / "Sessions" / "E02" / "take.rpp", "x");
  write_file(root / "Client" / "Project" / "Sessions" / "mix.rpp", "x");
  write_file(root / "Client" / "Project" / "Mixes" / "E01" / "mix.rpp", "x");
  make_project(root / "Other", "other", "sessions");
  write_file(root / "Other" / "Sessions" / "E02" / "take.rpp", "x");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).state, ScanState::ok);

  auto project_of = [&](const fs::path& path) { return get_session(db, p(path))->project_id.value_or("-"); };
  auto unit_of = [&](const fs::path& path) { return get_session(db, p(path))->unit_folder.value_or("-"); };
  fs::path project = root / "Client" / "Project";
  EXPECT_EQ(project_of(project / "Sub" / "a.rpp"), "inner");
  EXPECT_EQ(project_of(project / "b.rpp"), "outer");
  EXPECT_EQ(unit_of(project / "Sessions" / "E02" / "take.rpp"), "E02");
  EXPECT_EQ(unit_of(project / "Sessions" / "mix.rpp"), "-");
  EXPECT_EQ(unit_of(project / "Mixes" / "E01" / "mix.rpp"), "-");
  EXPECT_EQ(unit_of(root / "Other" / "Sessions" / "E02" / "take.rpp"), "-");

  // A root inside a project: its sessions belong to the project, which is neither
  // counted nor written by that scan.
  test::Catalogue second;
  ScanSummary inner = scan_root(second.db, project / "Mixes", 100);
  EXPECT_EQ(inner.projects, 0u);
  EXPECT_EQ(get_session(second.db, p(project / "Mixes" / "E01" / "mix.rpp"))->project_id, "outer");
  EXPECT_FALSE(get_project_row(second.db, "outer"));
}

TEST_F(LibraryFixture, CopiedProjectGetsNewIdMovedProjectKeepsIt) {
  fs::path root = dir / "Lib";
  make_project(root / "Song", "p1");
  write_file(root / "Song" / "mix.rpp", "x");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).state, ScanState::ok);

  // The project's notes file is read back into the catalogue by a scan.
  insert_note(db, p(root / "Song" / "mix.rpp"), "kick too loud", std::nullopt);
  db.execute_batch("DELETE FROM notes");
  ASSERT_EQ(scan_root(db, root, 100).state, ScanState::ok);
  EXPECT_EQ(notes_for_sessions(db, {p(root / "Song" / "mix.rpp")}).size(), 1u);

  fs::copy(root / "Song", root / "Song copy", fs::copy_options::recursive);
  ASSERT_EQ(scan_root(db, root, 101).state, ScanState::ok);
  ProjectMeta copy = read_project_meta(root / "Song copy");
  EXPECT_NE(copy.id, "p1");
  EXPECT_EQ(copy.id.size(), 36u);
  EXPECT_EQ(get_project_row(db, "p1")->path, p(root / "Song"));
  EXPECT_EQ(get_project_row(db, copy.id)->path, p(root / "Song copy"));
  EXPECT_EQ(get_session(db, p(root / "Song copy" / "mix.rpp"))->project_id, copy.id);

  fs::create_directories(root / "Archive");
  fs::rename(root / "Song", root / "Archive" / "Song");
  ScanSummary s = scan_root(db, root, 102);
  ASSERT_EQ(s.state, ScanState::ok);
  EXPECT_EQ(read_project_meta(root / "Archive" / "Song").id, "p1");
  EXPECT_EQ(get_project_row(db, "p1")->path, p(root / "Archive" / "Song"));
  EXPECT_EQ(get_session(db, p(root / "Archive" / "Song" / "mix.rpp"))->project_id, "p1");
  EXPECT_FALSE(get_session(db, p(root / "Song" / "mix.rpp")));
  EXPECT_EQ(s.pruned, 1u);
}

TEST_F(LibraryFixture, ProjectReachedThroughTwoRootsKeepsItsId) {
  fs::path real = dir / "Real";
  make_project(real / "Song", "p1");
  write_file(real / "Song" / "mix.rpp", "x");
  fs::create_directory_symlink(real, dir / "Linked");
  add_root(real, "library");
  add_root(dir / "Linked", "library");
  for (int64_t generation = 100; generation < 104; ++generation) {
    ASSERT_EQ(scan_root(db, real, generation).state, ScanState::ok);
    ASSERT_EQ(scan_root(db, dir / "Linked", generation).state, ScanState::ok);
  }
  EXPECT_EQ(read_project_meta(real / "Song").id, "p1");
  EXPECT_EQ(project_paths().size(), 1u);

  // A real copy beside it still gets an id of its own.
  fs::copy(real / "Song", real / "Song copy", fs::copy_options::recursive);
  ASSERT_EQ(scan_root(db, real, 105).state, ScanState::ok);
  EXPECT_NE(read_project_meta(real / "Song copy").id, "p1");
  EXPECT_EQ(read_project_meta(real / "Song").id, "p1");
}

TEST_F(LibraryFixture, RemovingARootStopsItsScanBeforeItsRowsGo) {
  fs::path root = dir / "Big";
  for (int i = 0; i < 1200; ++i) write_file(root / "f" / (std::to_string(i) + ".rpp"), "");
  add_root(root, "index");
  int64_t id = list_root_rows(db).at(0).id;

  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
  std::thread scan([&] {
    Connection own = open_catalogue(dir / "index.sqlite");
    scan_root(own, root, 100, [&](uint64_t, uint32_t, const fs::path&) {
      std::unique_lock lock(mutex);
      reached = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return true;
    });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  std::atomic<bool> removed = false;
  std::thread remove([&] {
    remove_root(db, id);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(removed.load()) << "remove_root waits for the scan over its folder";
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  scan.join();
  remove.join();
  EXPECT_TRUE(session_paths().empty());

  // A scan that starts after the root went writes nothing; adding it again scans it again.
  ASSERT_EQ(scan_root(db, root, 101).state, ScanState::ok);
  EXPECT_TRUE(session_paths().empty());
  allow_scans_under(root);
  ASSERT_EQ(scan_root(db, root, 102).state, ScanState::ok);
  EXPECT_EQ(session_paths().size(), 1200u);
}

// The copy test needs only where the original is catalogued: a stored record that no longer
// reads must not let a copy take over the original's row.
TEST_F(LibraryFixture, CopyIsFoundEvenWhenTheOriginalsStoredRecordDoesNotRead) {
  fs::path root = dir / "Lib";
  make_project(root / "Song", "p1");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).state, ScanState::ok);
  db.execute("UPDATE projects SET meta_json = '{' WHERE id = 'p1'");

  fs::copy(root / "Song", root / "Song copy", fs::copy_options::recursive);
  ASSERT_EQ(scan_root(db, root / "Song copy", 101).state, ScanState::ok);
  EXPECT_NE(read_project_meta(root / "Song copy").id, "p1");
  EXPECT_EQ(get_project_path(db, "p1"), p(root / "Song"));
}

TEST_F(LibraryFixture, PruningOfflineRootsAndUnreadableFolders) {
  fs::path root = dir / "Drive";
  write_file(root / "a.rpp", "x");
  write_file(root / "Locked" / "b.rpp", "x");
  add_root(root, "index");
  ASSERT_EQ(scan_root(db, root, 100).sessions, 2u);

  // A folder that cannot be read keeps its rows.
  if (::geteuid() != 0) {
    fs::permissions(root / "Locked", fs::perms::none);
    ScanSummary s = scan_root(db, root, 101);
    fs::permissions(root / "Locked", fs::perms::owner_all);
    EXPECT_EQ(s.pruned, 0u);
    EXPECT_TRUE(get_session(db, p(root / "Locked" / "b.rpp")));
  }

  // A root that is gone is offline: nothing written, nothing pruned, no progress calls.
  fs::rename(root, dir / "Away");
  int calls = 0;
  ScanSummary offline = scan_root(db, root, 102, [&](uint64_t, uint32_t, const fs::path&) {
    ++calls;
    return true;
  });
  EXPECT_EQ(offline.state, ScanState::offline);
  EXPECT_EQ(offline.millis, 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(session_paths().size(), 2u);

  // Back again with one file removed: the next complete scan prunes it.
  fs::rename(dir / "Away", root);
  fs::remove(root / "a.rpp");
  ScanSummary back = scan_root(db, root, 103);
  EXPECT_EQ(back.pruned, 1u);
  EXPECT_EQ(session_paths(), (std::set<std::string>{p(root / "Locked" / "b.rpp")}));
}

TEST(FolderAvailable, UnmountedDriveFolderIsOffline) {
  test::TempDir dir;
  fs::path media = dir / "media";
  write_file(media / "Drive" / "Music" / "a.rpp", "x");
  // The drive's folder sits on its parent's device: nothing is mounted there.
  EXPECT_TRUE(on_unmounted_volume(media / "Drive" / "Music", {media}));
  EXPECT_FALSE(folder_available(media / "Drive" / "Music", {media}));
  EXPECT_FALSE(on_unmounted_volume(media, {media}));
  EXPECT_FALSE(on_unmounted_volume(dir / "elsewhere", {media}));
  EXPECT_TRUE(folder_available(dir.path(), {media}));
  // A real mount point (the proc file system) is a volume that is there.
  EXPECT_FALSE(on_unmounted_volume("/proc/self", {"/"}));
}

TEST_F(LibraryFixture, ProgressEvery400EntriesAndStopWithoutPrune) {
  fs::path root = dir / "Big";
  // The root, one folder and 998 files: 1,000 entries.
  for (int i = 0; i < 998; ++i) write_file(root / "f" / (std::to_string(i) + (i < 10 ? ".rpp" : ".wav")), "");
  std::vector<uint64_t> visits;
  std::vector<fs::path> folders;
  ScanSummary s = scan_root(db, root, 100, [&](uint64_t visited, uint32_t, const fs::path& folder) {
    visits.push_back(visited);
    folders.push_back(folder);
    return true;
  });
  EXPECT_EQ(s.sessions, 10u);
  EXPECT_EQ(visits, (std::vector<uint64_t>{400, 800, 1000}));
  EXPECT_EQ(folders.back(), root);
  EXPECT_EQ(folders.front(), root / "f");

  fs::remove(root / "f" / "0.rpp");
  visits.clear();
  ScanSummary stopped = scan_root(db, root, 101, [&](uint64_t visited, uint32_t, const fs::path&) {
    visits.push_back(visited);
    return false;
  });
  EXPECT_EQ(stopped.state, ScanState::ok);
  EXPECT_EQ(stopped.pruned, 0u);
  EXPECT_EQ(visits, (std::vector<uint64_t>{400, 400}));
  EXPECT_TRUE(get_session(db, p(root / "f" / "0.rpp")));
}

TEST_F(LibraryFixture, GroupedWritesGiveTheSameRows) {
  fs::path root = dir / "Lib";
  for (int i = 0; i < 30; ++i)
    write_file(root / ("P" + std::to_string(i % 3)) / ("s" + std::to_string(i) + ".rpp"), "x");
  make_project(root / "P1", "p1");
  add_root(root, "library");
  ScanOptions one_by_one{1, std::chrono::milliseconds(0)};
  ASSERT_EQ(scan_root(db, root, 100, ignore_progress, one_by_one).sessions, 30u);
  auto first = session_paths();
  test::Catalogue other;
  other.add_root(root, "library");
  ASSERT_EQ(scan_root(other.db, root, 100).sessions, 30u);
  EXPECT_EQ(first, other.session_paths());
  // A rescan rewrites what changed and keeps what did not, as a full rewrite would.
  write_file(root / "P0" / "s0.rpp", "longer");
  ProjectMeta changed = read_project_meta(root / "P1");
  changed.status = "Delivered";
  write_project_meta(root / "P1", changed);
  ScanSummary again = scan_root(db, root, 101);
  EXPECT_EQ(again.sessions, 30u);
  EXPECT_EQ(again.pruned, 0u);
  EXPECT_EQ(get_session(db, p(root / "P0" / "s0.rpp"))->size, 6u);
  EXPECT_EQ(get_project_row(db, "p1")->meta.status, "Delivered");
  // Only the changed rows were written; the others are left as they were.
  auto written = db.prepare(
      "SELECT path FROM sessions WHERE seen = 101 UNION ALL SELECT path FROM projects "
      "WHERE seen = 101");
  std::set<std::string> rewritten;
  while (written.step()) rewritten.insert(written.column_text(0));
  EXPECT_EQ(rewritten, (std::set<std::string>{p(root / "P0" / "s0.rpp"), p(root / "P1")}));
  // A caller's own transaction is joined, not committed under it.
  db.execute_batch("BEGIN");
  ASSERT_EQ(scan_root(db, root, 102).state, ScanState::ok);
  EXPECT_TRUE(db.in_transaction());
  db.execute_batch("ROLLBACK");
}

// The walk builds the rows of the files it lists from what each folder shares; every row must
// be the one the watcher's single-file path builds, or each rescan would rewrite it.
TEST_F(LibraryFixture, WalkRowsEqualSingleFileRows) {
  fs::path root = dir / "Lib";
  make_project(root / "Client" / "Project", "outer", "Sessions");
  fs::path project = root / "Client" / "Project";
  const std::vector<fs::path> files = {
      root / "Loose" / "Song_v3.rpp",
      root / "Loose" / "Mix.RPP",
      root / "Loose" / "No Version v12345.rpp",
      root / "Loose" / "Odd \xff\xfe name_v2.rpp",
      root / "Loose" / "Two.dots_v1.rpp",
      project / "b.rpp",
      project / "Sessions" / "mix.rpp",
      project / "Sessions" / "E02" / "take_v7.rpp",
      project / "Sessions" / "E02" / "Deeper" / "alt.rpp",
      project / "Mixes" / "E01" / "mix.rpp",
  };
  for (const auto& file : files) write_file(file, "x");
  set_mtime(root / "Loose" / "Mix.RPP", 1'500'000'000);
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).sessions, files.size());

  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    auto stored = get_session(db, p(file));
    ASSERT_TRUE(stored);
    auto owner = owner_of(file);
    EXPECT_EQ(*stored, build_session_row(file, "reaper", owner ? &*owner : nullptr));
  }
  // So a rescan of the unchanged tree writes nothing.
  ScanSummary again = scan_root(db, root, 101);
  EXPECT_EQ(again.sessions, files.size());
  auto written = db.prepare("SELECT COUNT(*) FROM sessions WHERE seen = 101");
  ASSERT_TRUE(written.step());
  EXPECT_EQ(written.column_int64(0), 0);
}

// A rescan that writes nothing for unchanged rows still removes what went away: files, whole
// folders and project folders, but not rows another writer put there after the scan began.
TEST_F(LibraryFixture, RescanPrunesWhatWentAway) {
  fs::path root = dir / "Lib";
  make_project(root / "Gone Project", "gone");
  write_file(root / "Gone Project" / "a.rpp", "x");
  make_project(root / "Kept Project", "kept");
  write_file(root / "Kept Project" / "b.rpp", "x");
  write_file(root / "Folder" / "c.rpp", "x");
  write_file(root / "Folder" / "d.rpp", "x");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).sessions, 4u);

  fs::remove_all(root / "Gone Project");
  fs::remove(root / "Folder" / "c.rpp");
  // A row that a later writer (a watch pass) put in for a file the walk will not find.
  upsert_session(db, build_session_row(root / "Folder" / "later.rpp", "reaper", nullptr), 102);
  ScanSummary again = scan_root(db, root, 101);
  EXPECT_EQ(again.pruned, 3u);
  EXPECT_EQ(session_paths(),
            (std::set<std::string>{p(root / "Kept Project" / "b.rpp"), p(root / "Folder" / "d.rpp"),
                                   p(root / "Folder" / "later.rpp")}));
  EXPECT_EQ(project_paths(), (std::set<std::string>{p(root / "Kept Project")}));
}

// Rows another writer adds under the root while the walk runs, with an older generation (an
// earlier scan still finishing), are pruned like the rows the walk knew of; newer ones stay.
TEST_F(LibraryFixture, RescanPrunesOlderRowsAddedWhileItWalks) {
  fs::path root = dir / "Lib";
  for (int i = 0; i < 450; ++i) write_file(root / "Many" / ("s" + std::to_string(i) + ".rpp"), "x");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).sessions, 450u);

  bool added = false;
  auto add_meanwhile = [&](uint64_t, uint64_t, const fs::path&) {
    if (!added) {
      added = true;
      ProjectMeta gone;
      gone.id = "gone";
      gone.name = "Gone";
      upsert_project(db, p(root / "Gone"), gone, 100);
      upsert_session(db, build_session_row(root / "Gone" / "old.rpp", "reaper", nullptr), 100);
      upsert_session(db, build_session_row(root / "Gone" / "newer.rpp", "reaper", nullptr), 102);
    }
    return true;
  };
  ScanSummary again = scan_root(db, root, 101, add_meanwhile);
  ASSERT_TRUE(added);
  EXPECT_EQ(again.sessions, 450u);
  EXPECT_EQ(project_paths(), std::set<std::string>{});
  std::set<std::string> sessions = session_paths();
  EXPECT_EQ(sessions.size(), 451u);
  EXPECT_TRUE(sessions.contains(p(root / "Gone" / "newer.rpp")));
  EXPECT_FALSE(sessions.contains(p(root / "Gone" / "old.rpp")));
}

// The walk goes through each folder in name order, which is not always the catalogue's path order
// ("a" is entered before "a.rpp", whose path sorts first): a rescan still finds every stored row,
// writes only the one that changed and prunes nothing.
TEST_F(LibraryFixture, RescanFindsRowsWhereWalkAndPathOrderDiffer) {
  fs::path root = dir / "Lib";
  for (const char* name :
       {"a.rpp", "a/x.rpp", "a/y.rpp", "A b/z.rpp", "A/w.rpp", "a-b.rpp", "b.rpp", "c/d/e.rpp"})
    write_file(root / name, "x");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).sessions, 8u);
  write_file(root / "a" / "y.rpp", "changed");
  ScanSummary again = scan_root(db, root, 101);
  EXPECT_EQ(again.sessions, 8u);
  EXPECT_EQ(again.pruned, 0u);
  auto written = db.prepare("SELECT path FROM sessions WHERE seen = 101");
  std::set<std::string> rewritten;
  while (written.step()) rewritten.insert(written.column_text(0));
  EXPECT_EQ(rewritten, std::set<std::string>{p(root / "a" / "y.rpp")});
  EXPECT_EQ(session_paths().size(), 8u);
}

}  // namespace
}  // namespace vellora
