// Project backups: where a project goes on a target, what is copied (and what not), the
// progress reported, failing targets, and the automatic run after the quiet time.
#include "core/history/project_backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/journal/unfinished.h"
#include "core/records/folder_meta.h"
#include "support/file_times.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

struct BackupRun {
  std::vector<BackupProgress> events;
  std::vector<BackupRow> rows;
};

BackupRun backup(const BackupProject& project, const std::vector<std::string>& targets) {
  BackupRun run;
  BackupHooks hooks;
  hooks.emit = [&](const BackupProgress& p) { run.events.push_back(p); };
  hooks.record = [&](const BackupRow& row) { run.rows.push_back(row); };
  hooks.now = [] { return int64_t{1767225600}; };
  run_project_backup(project, targets, hooks);
  return run;
}

ProjectMeta meta_with(const std::string& id) {
  ProjectMeta meta;
  meta.id = id;
  meta.name = "Album";
  meta.created_at = "2025-01-01T00:00:00+00:00";
  return meta;
}

class ProjectBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = {"3f2a-11bc-9d8e-ffff", dir_ / "Work" / "Album", "ACME"};
    write_project_meta(project_.folder, meta_with(project_.id));
    target_ = (dir_ / "Drive").string();
    fs::create_directories(target_);
  }
  fs::path copy_of(const std::string& relative) const {
    return fs::path(target_) / "Vellora Backups" / "ACME" / "Album" / relative;
  }
  TempDir dir_;
  BackupProject project_;
  std::string target_;
};

TEST_F(ProjectBackup, IncrementalCopiesOnlyWhatChanged) {
  write_file(project_.folder / "Song.rpp", "v1");
  write_file(project_.folder / "Media" / "kick.wav", "kick");
  ::chmod((project_.folder / "Media" / "kick.wav").c_str(), 0600);
  fs::create_directories(project_.folder / "Empty");
  for (const char* skipped : {".DS_Store", "Thumbs.db", "Song.reapeaks", "Media/Drums.wav.asd", "render.TMP",
                              ".vellora/history/Song-h00000000/20250101-000000__Song.rpp"}) {
    write_file(project_.folder / skipped, "skip");
  }
  fs::create_symlink("Song.rpp", project_.folder / "link.rpp");

  BackupRun first = backup(project_, {target_});
  EXPECT_EQ(read_file(copy_of("Song.rpp")), "v1");
  EXPECT_EQ(read_file(copy_of("Media/kick.wav")), "kick");
  EXPECT_EQ(fs::status(copy_of("Media/kick.wav")).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::last_write_time(copy_of("Song.rpp")), fs::last_write_time(project_.folder / "Song.rpp"));
  EXPECT_TRUE(fs::exists(copy_of(".vellora/project.json")));
  for (const char* absent : {".DS_Store", "Thumbs.db", "Song.reapeaks", "Media/Drums.wav.asd", "render.TMP",
                             ".vellora/history", "Empty", "link.rpp"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy_of(absent)))) << absent;
  }
  EXPECT_FALSE(fs::exists(fs::path(target_) / ".vellora-write-test"));
  uint64_t record_size = fs::file_size(project_.folder / ".vellora" / "project.json");
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0], (BackupRow{project_.id, target_, 1767225600, 3,
                                      static_cast<int64_t>(6 + record_size), std::nullopt}));

  // Nothing changed: nothing copied, one event before and one after the record.
  BackupRun second = backup(project_, {target_});
  EXPECT_EQ(second.events, (std::vector<BackupProgress>{{project_.id, target_, 0, 0, false, std::nullopt},
                                                        {project_.id, target_, 0, 0, true, std::nullopt}}));

  // One file changed (same size, new time): only it is copied.
  write_file(project_.folder / "Song.rpp", "v2");
  set_modified_time(project_.folder / "Song.rpp", 1767225000);
  BackupRun third = backup(project_, {target_});
  EXPECT_EQ(third.rows[0].files, 1);
  EXPECT_EQ(read_file(copy_of("Song.rpp")), "v2");
  // Files deleted from the project stay in its backup.
  fs::remove(project_.folder / "Media" / "kick.wav");
  backup(project_, {target_});
  EXPECT_TRUE(fs::exists(copy_of("Media/kick.wav")));
}

TEST_F(ProjectBackup, ProgressEveryTwentyFiles) {
  fs::remove_all(project_.folder / ".vellora");
  for (int i = 0; i < 45; ++i) write_file(project_.folder / ("f" + std::to_string(i)), "ab");
  BackupRun run = backup(project_, {target_});
  std::vector<std::pair<uint64_t, bool>> seen;
  for (const auto& e : run.events) {
    EXPECT_EQ(e.bytes_copied, e.files_copied * 2);
    seen.emplace_back(e.files_copied, e.done);
  }
  EXPECT_EQ(seen,
            (std::vector<std::pair<uint64_t, bool>>{{20, false}, {40, false}, {45, false}, {45, true}}));
  EXPECT_EQ(to_json(run.events.back()).dump(),
            R"({"projectId":"3f2a-11bc-9d8e-ffff","target":")" + target_ +
                R"(","filesCopied":45,"bytesCopied":90,"done":true,"error":null})");
}

// A run that dies with copies under their temporary names leaves them to the next start, which
// clears exactly those its record of unfinished writes names; a hidden file of the user's that
// looks like one stays.
TEST_F(ProjectBackup, TemporaryCopiesOfARunCutShortGoAtTheNextStart) {
  backup(project_, {target_});
  write_file(copy_of("Audio/.take1.wav.0123456789ab.part"), "the user's");
  for (int i = 0; i < 25; ++i)
    write_file(project_.folder / "Audio" / ("take" + std::to_string(i) + ".wav"), "ab");
  fs::path data = dir_ / "data";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child dies at the first progress report, as a killed program would: no clean-up runs.
    UnfinishedWrite unfinished(data);
    BackupHooks hooks;
    hooks.emit = [](const BackupProgress&) { ::_exit(0); };
    hooks.unfinished = &unfinished;
    run_project_backup(project_, {target_}, hooks);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(copy_of(""))) {
      std::string name = e.path().filename().string();
      if (name.starts_with('.') && e.is_regular_file()) names.push_back(name);
    }
    return names;
  };
  EXPECT_EQ(hidden().size(), 21u) << "20 copies cut short and the user's file";
  Connection db = open_catalogue(dir_ / "index.sqlite");
  clear_unfinished_writes(data, db);
  EXPECT_EQ(hidden(), std::vector<std::string>{".take1.wav.0123456789ab.part"});
}

TEST_F(ProjectBackup, FailingTargetsAreRecordedAndTheOthersStillRun) {
  write_file(project_.folder / "Song.rpp", "v1");
  std::string missing = (dir_ / "Unplugged").string();
  std::string inside = (project_.folder / "Sub").string();
  fs::create_directories(inside);
  // A link that leads into the project is caught by the folder's identity.
  fs::create_directory_symlink(project_.folder, dir_ / "Sneaky");
  std::string sneaky = (dir_ / "Sneaky" / "Sub").string();
  BackupRun run = backup(project_, {missing, inside, sneaky, "relative/target", target_});
  ASSERT_EQ(run.rows.size(), 5u);
  EXPECT_EQ(run.rows[0].error, missing + " isn't available. Is the drive connected?");
  EXPECT_EQ(run.rows[1].error, "The backup folder can't be inside the project");
  EXPECT_EQ(run.rows[2].error, "The backup folder can't be inside the project");
  EXPECT_EQ(run.rows[3].error, "relative/target isn't a full folder path");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(run.rows[i].files, 0);
    EXPECT_EQ(run.rows[i].bytes, 0);
  }
  EXPECT_EQ(run.rows[4].error, std::nullopt);
  EXPECT_EQ(run.rows[4].files, 2);
  EXPECT_FALSE(fs::exists(project_.folder / "Sub" / "Vellora Backups"));
  // The last event of each target carries its error.
  EXPECT_EQ(run.events[0], (BackupProgress{project_.id, missing, 0, 0, true, run.rows[0].error}));

  if (::geteuid() != 0) {
    fs::path locked = dir_ / "ReadOnly";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms(0555));
    BackupRun ro = backup(project_, {locked.string()});
    EXPECT_EQ(ro.rows[0].error, locked.string() + " isn't writable: Permission denied");
    fs::permissions(locked, fs::perms(0755));
  }
}

TEST_F(ProjectBackup, LinksPlantedInTheBackupAreRefusedByName) {
  write_file(project_.folder / "Media" / "kick.wav", "kick");
  write_file(project_.folder / "Bounces" / "mix.wav", "mix");
  fs::path outside = dir_ / "Outside";
  fs::create_directories(outside);
  const struct { std::string link; } cases[] = {{"Media"}, {"Bounces"}, {""}};
  int round = 0;
  for (const auto& c : cases) {
    // An earlier backup, one of whose folders is then replaced by a link; the project changes.
    fs::path backup_folder = fs::path(target_) / "Vellora Backups" / "ACME" / "Album";
    fs::remove_all(fs::path(target_) / "Vellora Backups");
    ASSERT_EQ(backup(project_, {target_}).rows.at(0).error, std::nullopt);
    fs::path link = c.link.empty() ? backup_folder.parent_path() : backup_folder / c.link;
    fs::remove_all(link);
    fs::create_directory_symlink(outside, link);
    std::string more(static_cast<size_t>(++round), '!');
    write_file(project_.folder / "Media" / "kick.wav", "kick" + more);
    write_file(project_.folder / "Bounces" / "mix.wav", "mix" + more);
    BackupRun run = backup(project_, {target_});
    ASSERT_EQ(run.rows.size(), 1u) << c.link;
    EXPECT_EQ(run.rows[0].error, link.string() + " is a link, not a folder") << c.link;
    EXPECT_TRUE(fs::is_empty(outside)) << c.link;
  }
}

TEST_F(ProjectBackup, BackupFolderNaming) {
  BackupProject other{"9999-aaaa", dir_ / "Elsewhere" / "Album", "ACME"};
  fs::path target = target_;
  EXPECT_EQ(backup_folder(target, project_), target / "Vellora Backups" / "ACME" / "Album");
  write_project_meta(target / "Vellora Backups" / "ACME" / "Album", meta_with(project_.id));
  EXPECT_EQ(backup_folder(target, project_), target / "Vellora Backups" / "ACME" / "Album");
  // The same client and folder name for another project: the short id tells them apart.
  EXPECT_EQ(backup_folder(target, other), target / "Vellora Backups" / "ACME" / "Album (9999aaaa)");
  // A folder of files of no project is never written into.
  write_file(target / "Vellora Backups" / "ACME" / "Single" / "mine.txt", "user's");
  BackupProject single{"p-1", dir_ / "Single", "ACME"};
  EXPECT_EQ(backup_folder(target, single), target / "Vellora Backups" / "ACME" / "Single (p1)");
  fs::create_directories(target / "Vellora Backups" / "ACME" / "Blank");
  EXPECT_EQ(backup_folder(target, {"p-2", dir_ / "Blank", "ACME"}),
            target / "Vellora Backups" / "ACME" / "Blank");
  EXPECT_EQ(backup_folder(target, {"p-3", dir_ / "Demo", ""}),
            target / "Vellora Backups" / "Untitled" / "Demo");
  EXPECT_EQ(backup_folder(target, {"p-4", dir_ / "Demo", "A/B: C"}),
            target / "Vellora Backups" / "A-B- C" / "Demo");
}

TEST(AutoBackup, DueAfterTheQuietTime) {
  using namespace std::chrono_literals;
  auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  ChangedProjects changed;
  changed["a"] = t0;
  changed["b"] = t0 + 60s;
  EXPECT_TRUE(take_due_projects(changed, t0 + 89s, 90s).empty());
  EXPECT_EQ(take_due_projects(changed, t0 + 90s, 90s), std::vector<std::string>{"a"});
  // A change of b on every minute keeps pushing it back.
  changed["b"] = t0 + 120s;
  EXPECT_TRUE(take_due_projects(changed, t0 + 180s, 90s).empty());
  EXPECT_EQ(take_due_projects(changed, t0 + 210s, 90s), std::vector<std::string>{"b"});
  EXPECT_TRUE(changed.empty());
}

}  // namespace
}  // namespace vellora::test
