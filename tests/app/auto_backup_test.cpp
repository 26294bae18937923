// Automatic backups: the watch thread starts a project's backup once its sessions have
// stopped changing for the quiet time, and not before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/app_state.h"
#include "app/watch.h"
#include "core/base/clock.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/settings.h"
#include "core/library/scan.h"
#include "core/records/folder_meta.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AutoBackup, StartsOnceTheProjectIsQuiet) {
  // Kept for the life of the process: the watch and backup threads are detached and may
  // still look at them after the test.
  static TempDir* dir = new TempDir();
  fs::path project = *dir / "Music" / "Album";
  ProjectMeta meta;
  meta.id = "p-auto";
  meta.name = "Album";
  meta.client = "Acme";
  write_project_meta(project, meta);
  write_file(project / "Song.rpp", "<REAPER_PROJECT\n>\n");
  fs::path drive = *dir / "Drive";
  fs::create_directories(drive);

  static AppState* state =
      new AppState(*dir / "data", open_catalogue(*dir / "data" / "index.sqlite"), "127.0.0.1:31416");
  insert_root(state->db, (*dir / "Music").string(), "library");
  scan_root(state->db, *dir / "Music", unix_now());
  store_setting(state->db, setting_key::backup_targets, nlohmann::json::array({drive.string()}).dump());
  static RecordingApp* app = new RecordingApp(*state);

  WatchTimings timings;
  timings.quiet = 100ms;
  timings.batch_limit = 1s;
  timings.max_pass_gap = 1s;
  timings.backup_quiet = 1500ms;
  start_watcher(*app, timings);
  wait_for_watcher(*app);

  auto saved = std::chrono::steady_clock::now();
  write_file(project / "Song.rpp", "<REAPER_PROJECT 2\n>\n");
  auto done = app->wait_for("backup-progress", [](const Json& p) { return p["done"] == true; });
  auto waited = std::chrono::steady_clock::now() - saved;
  ASSERT_TRUE(done);
  EXPECT_GE(waited, 1500ms);
  EXPECT_EQ((*done)["projectId"], "p-auto");
  EXPECT_EQ((*done)["error"], nullptr);
  EXPECT_EQ(read_file(drive / "Vellora Backups" / "Acme" / "Album" / "Song.rpp"), "<REAPER_PROJECT 2\n>\n");
  // The save was also snapshotted into the project's history.
  EXPECT_TRUE(fs::exists(project / ".vellora" / "history"));

  std::lock_guard lock(state->watcher_mutex);
  state->watcher.reset();  // ends the watch thread
}

}  // namespace
}  // namespace vellora::test
