// The root monitor's check: roots that go away and come back.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/app_state.h"
#include "app/watch.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/sessions.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::RecordingApp;

TEST(RootMonitor, RootsThatGoAndComeBack) {
  test::TempDir dir;
  test::write_file(dir / "Drive" / "song.rpp", "x");
  fs::create_directories(dir / "Home");
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:31416");
  insert_root(state.db, (dir / "Drive").string(), "index");
  insert_root(state.db, (dir / "Home").string(), "library");
  upsert_session(state.db,
                 SessionRow{(dir / "Drive" / "song.rpp").string(),
                            "reaper",
                            "song.rpp",
                            "song",
                            {},
                            (dir / "Drive").string(),
                            1,
                            1,
                            {},
                            {}},
                 1);
  RecordingApp app(state);
  RootAvailability seen;

  // The first check only records; an unchanged root causes no work.
  check_roots(app, seen);
  check_roots(app, seen);
  EXPECT_TRUE(app.events().empty());

  // The drive goes away: the watcher is restarted, "index-changed" sent, the rows stay.
  fs::rename(dir / "Drive", dir / "Away");
  check_roots(app, seen);
  EXPECT_EQ(app.events(), std::vector<std::string>{"index-changed"});
  EXPECT_TRUE(get_session(state.db, (dir / "Drive" / "song.rpp").string()));

  // It comes back: scanned on a thread of its own, without "root-scanned".
  fs::rename(dir / "Away", dir / "Drive");
  check_roots(app, seen);
  auto events = app.wait_events(5);
  ASSERT_EQ(events.size(), 5u);
  // The monitor's own "index-changed" and the scan thread's events may interleave.
  std::vector<std::string> later(events.begin() + 1, events.end());
  std::sort(later.begin(), later.end());
  EXPECT_EQ(later,
            (std::vector<std::string>{"index-changed", "index-changed", "scan-finished", "scan-started"}));
  EXPECT_TRUE(get_session(state.db, (dir / "Drive" / "song.rpp").string()));
}

// A window that saw "scan-started" waits for "scan-finished", whatever stopped the scan.
TEST(Rescan, ACatalogueThatCannotBeOpenedStillEndsTheScan) {
  test::TempDir dir;
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:31416");
  // A folder where the catalogue file was can't be opened as one.
  fs::rename(state.db_path, dir / "data" / "moved.sqlite");
  fs::create_directory(state.db_path);
  RecordingApp app(state);
  spawn_rescan_thread(app);
  EXPECT_EQ(app.wait_events(2), (std::vector<std::string>{"scan-started", "scan-finished"}));
}

}  // namespace
}  // namespace vellora
