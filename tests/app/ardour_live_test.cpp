// Live actions in Ardour against the stand-in for its OSC surface: every action against every way
// Ardour can misbehave, judged by the session files on disk and by what the stand-in received.
#include "app/live/ardour_live.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>

#include "app/app_state.h"
#include "app/live/connection_monitor.h"
#include "app/live/connections.h"
#include "app/live/daw_written.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"
#include "support/fake_ardour.h"
#include "support/message_of.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeArdourSurface;
using test::message_of;

constexpr auto kSaveWait = 300ms;

enum class Way { does_it, claims_only, hangs, dies, garbage, switched };

TEST(ArdourActions, EveryActionAgainstEveryWayArdourMisbehaves) {
  struct Case {
    Way way;
    const char* name;
    std::string save;    // the answer to a save, or the failure
    std::string marker;  // the same for a marker named "Chorus"
  };
  const std::string unsaved = "Ardour didn't answer after the save was sent, so it may not have saved.";
  const std::string unmarked =
      "Ardour didn't answer after the marker was sent, so it may not have been added.";
  const std::string unwritten =
      "Ardour took the save, but Harbour.ardour wasn't written. Is it the session open in Ardour, and can it "
      "be written?";
  const std::string sent = "Sent to Ardour: a marker named \u201cChorus\u201d at the playhead";
  const std::vector<Case> cases = {
      {Way::does_it, "does it", "Saved", sent},
      {Way::claims_only, "claims only", unwritten, sent},
      {Way::hangs, "hangs", unsaved, unmarked},
      {Way::dies, "dies", unsaved, unmarked},
      {Way::garbage, "garbage", unsaved, unmarked},
      // Ardour has Lantern open while its recent list still names Harbour.
      {Way::switched, "switched", unwritten, sent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // The monitor reads Ardour's recent list under HOME.
    const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    struct RestoreHome {
      std::string home;
      ~RestoreHome() { ::setenv("HOME", home.c_str(), 1); }
    } restore{home};
    AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1");
    Connection monitor_db = open_catalogue(dir / "data" / "index.sqlite");
    const fs::path harbour = dir / "Harbour" / "Harbour.ardour";
    const fs::path lantern = dir / "Lantern" / "Lantern.ardour";
    test::write_file(harbour, "<Session/>");
    test::write_file(lantern, "<Session/>");
    auto ardour = std::make_unique<FakeArdourSurface>();
    store_setting(state.db, "ardour.oscPort", std::to_string(ardour->port()));
    poll_daw_connections(state, monitor_db, {"ardour"}, {});

    for (const std::string action : {"save", "add_marker"}) {
      SCOPED_TRACE(action);
      // Ardour quits after the last question the monitor asked.
      if (c.way == Way::dies) ardour.reset();
      if (ardour) {
        ardour->set_session_file(c.way == Way::switched  ? lantern.string()
                                 : c.way == Way::does_it ? harbour.string()
                                                         : "");
        if (c.way == Way::hangs) ardour->set_reply(FakeArdourSurface::Reply::silent);
        if (c.way == Way::garbage) ardour->set_reply(FakeArdourSurface::Reply::garbage);
      }
      const FileStamp before = file_stamp(harbour);
      std::optional<LiveActionResult> result;
      const auto start = std::chrono::steady_clock::now();
      std::string failed = message_of([&] {
        std::lock_guard lock(state.connections_mutex);
        result =
            ardour_live_action(*state.connections, harbour.string(), action, {{"name", "Chorus"}}, kSaveWait);
      });
      // Every wait ends: the save's wait for the file and the question's window.
      EXPECT_LT(std::chrono::steady_clock::now() - start, kSaveWait + 2s);
      const std::string& expected = action == "save" ? c.save : c.marker;
      EXPECT_EQ(result ? result->message : failed, expected);
      // Only a save Vellora saw on disk is called one.
      if (result && action == "save") {
        EXPECT_EQ(result->ok, written_since(before, harbour));
      }
      if (action == "save" && result && result->ok) {
        EXPECT_TRUE(written_since(before, harbour));
      }
      if (ardour) ardour->set_reply(FakeArdourSurface::Reply::answer);
      // The monitor heard from Ardour a moment before the next action too.
      std::lock_guard lock(state.connections_mutex);
      state.connections->ardour_probe = ArdourProbe{osc::RouteList{}, std::chrono::steady_clock::now()};
    }
  }
}

}  // namespace
}  // namespace vellora
