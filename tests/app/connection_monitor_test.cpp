// The connection monitor's rounds for Ardour, its settings, and the live actions in Ardour and
// Audacity, with a stand-in for Ardour's OSC surface. The running DAWs are handed to the round,
// so nothing here depends on the process list.
#include "app/live/connection_monitor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <tuple>

#include "app/app_state.h"
#include "app/live/connections.h"
#include "app/live/daw_actions.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"
#include "support/fake_ardour.h"
#include "support/message_of.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeArdourSurface;
using test::message_of;

class ConnectionMonitor : public testing::Test {
 protected:
  void SetUp() override {
    old_home_ = ::getenv("HOME") ? ::getenv("HOME") : "";
    ::setenv("HOME", dir.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }

  void store(const std::string& key, const std::string& value) {
    std::lock_guard lock(state.db_mutex);
    store_setting(state.db, key, value);
  }
  MonitorOutput round(const std::vector<std::string>& running,
                      const std::map<std::string, int64_t>& started = {}) {
    return poll_daw_connections(state, monitor_db, running, started);
  }
  // Makes the cached route-list answer old enough to be asked again.
  void age_ardour_probe() {
    std::lock_guard lock(state.connections_mutex);
    if (state.connections->ardour_probe) state.connections->ardour_probe->at -= 10s;
  }

  test::TempDir dir;
  AppState state{dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1"};
  Connection monitor_db = open_catalogue(dir / "data" / "index.sqlite");
  test::RecordingApp app{state};
  std::string old_home_;
};

TEST_F(ConnectionMonitor, FollowsArdourOverOsc) {
  fs::path session = dir / "Songs" / "Night Drive";
  test::write_file(session / "Night Drive.ardour", "<Session/>");
  test::write_file(dir / ".config" / "ardour8" / "recent", "Night Drive\n" + session.string() + "\n");
  FakeArdourSurface ardour;
  store("ardour.oscPort", std::to_string(ardour.port()));

  // Ardour not running: nothing, and no socket.
  EXPECT_TRUE(round({"audacity-not-this"}).connected.empty());

  auto out = round({"ardour"}, {{"ardour", 0}});
  ASSERT_EQ(out.connected.size(), 1u);
  LiveDaw entry = out.connected[0];
  EXPECT_EQ(entry.daw, "ardour");
  EXPECT_EQ(entry.name, "Night Drive");
  EXPECT_EQ(entry.path, (session / "Night Drive.ardour").string());
  EXPECT_TRUE(entry.confident);
  EXPECT_EQ(entry.tracks, 3u);  // two audio tracks and a MIDI track; busses and VCAs don't count
  EXPECT_EQ(entry.sample_rate, 48000u);
  EXPECT_EQ(entry.detail, "over OSC");
  EXPECT_EQ(entry.actions, (std::vector<std::string>{"save", "add_marker"}));
  EXPECT_TRUE(out.errors.empty());

  // The answer is reused for a while: a silent surface isn't noticed until it is asked again.
  ardour.set_reply(FakeArdourSurface::Reply::silent);
  EXPECT_EQ(round({"ardour"}).connected.at(0).detail, "over OSC");

  for (auto reply : {FakeArdourSurface::Reply::silent, FakeArdourSurface::Reply::late}) {
    ardour.set_reply(reply);
    age_ardour_probe();
    out = round({"ardour"}, {{"ardour", 0}});
    ASSERT_EQ(out.connected.size(), 1u);
    EXPECT_EQ(out.connected[0].name, "Night Drive");
    EXPECT_FALSE(out.connected[0].tracks);
    EXPECT_FALSE(out.connected[0].sample_rate);
    EXPECT_EQ(out.connected[0].detail, "");
    EXPECT_TRUE(out.connected[0].actions.empty());
    EXPECT_EQ(out.errors.at("ardour"), kArdourOscHint);
  }

  // Once the surface answers again, so does the next question after the cached failure.
  std::this_thread::sleep_for(800ms);
  ardour.set_reply(FakeArdourSurface::Reply::answer);
  age_ardour_probe();
  EXPECT_EQ(round({"ardour"}).connected.at(0).tracks, 3u);

  // Turned off, then not running: no entry and the socket is closed.
  store("connect.ardour", "false");
  EXPECT_TRUE(round({"ardour"}).connected.empty());
  EXPECT_EQ(message_of([&] { live_action_blocking(app, "ardour", "", "save", {}); }),
            "Ardour isn't connected over OSC");
  store("connect.ardour", "true");
  EXPECT_EQ(round({"ardour"}).connected.size(), 1u);
  {
    std::lock_guard lock(state.connections_mutex);
    release_daw_connections(*state.connections);
    EXPECT_EQ(state.connections->osc_socket.current(), nullptr);
    EXPECT_FALSE(state.connections->ardour_probe);
  }
}

TEST_F(ConnectionMonitor, ArdourActionsNeedAnAnsweringSurface) {
  FakeArdourSurface ardour;
  store("ardour.oscPort", std::to_string(ardour.port()));
  EXPECT_EQ(message_of([&] { live_action_blocking(app, "ardour", "", "save_version", {}); }),
            "Ardour isn't connected over OSC");
  round({"ardour"});

  EXPECT_EQ(message_of([&] { live_action_blocking(app, "ardour", "", "save_version", {}); }),
            "Ardour can't do that over OSC.");
  const auto marker = live_action_blocking(app, "ardour", "", "add_marker", {{"name", "Verse"}});
  EXPECT_TRUE(marker.ok);
  // Ardour keeps markers in memory until it saves, so the answer says only what was sent.
  EXPECT_EQ(marker.message, "Sent to Ardour: a marker named \u201cVerse\u201d at the playhead");
  EXPECT_FALSE(marker.path);
  EXPECT_TRUE(ardour.wait_for("/add_marker", 2s));
  // The name travels with the message, as Ardour's surface takes it.
  std::string sent;
  for (const auto& datagram : ardour.datagrams()) {
    if (datagram.starts_with("/add_marker")) sent = datagram;
  }
  EXPECT_EQ(sent, std::string("/add_marker\0,s\0\0Verse\0\0\0", 24));
  // A blank name sends none, and Ardour names the marker itself.
  EXPECT_EQ(live_action_blocking(app, "ardour", "", "add_marker", {{"name", "  "}}).message,
            "Sent to Ardour: a marker at the playhead");

  // Ardour stopped answering since the last question: nothing is reported done.
  ardour.set_reply(FakeArdourSurface::Reply::silent);
  age_ardour_probe();
  EXPECT_EQ(message_of([&] { live_action_blocking(app, "ardour", "", "save", {}); }),
            "Ardour isn't connected over OSC");
  std::this_thread::sleep_for(100ms);
  const auto received = ardour.received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "/save_state"), 0);
  EXPECT_EQ(std::count(received.begin(), received.end(), "/add_marker"), 2);
}

TEST_F(ConnectionMonitor, AnArdourActionIsReportedDoneOnlyWhenArdourAnswersAfterIt) {
  struct Case {
    const char* action;
    const char* address;
    bool closed;  // Ardour quit (its port refuses) rather than stopped answering
    std::string message;
  };
  const std::string unsaved = "Ardour didn't answer after the save was sent, so it may not have saved.";
  const std::string unmarked =
      "Ardour didn't answer after the marker was sent, so it may not have been added.";
  const std::vector<Case> cases = {{"save", "/save_state", false, unsaved},
                                   {"save", "/save_state", true, unsaved},
                                   {"add_marker", "/add_marker", false, unmarked},
                                   {"add_marker", "/add_marker", true, unmarked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.closed ? " closed" : " silent"));
    auto ardour = std::make_unique<FakeArdourSurface>();
    store("ardour.oscPort", std::to_string(ardour->port()));
    age_ardour_probe();
    ASSERT_EQ(round({"ardour"}).connected.at(0).detail, "over OSC");
    // Ardour answered a moment ago, well within the time the monitor reuses its answer.
    if (c.closed) {
      ardour.reset();
    } else {
      ardour->set_reply(FakeArdourSurface::Reply::silent);
    }
    const std::string session = (dir / "Song.ardour").string();
    EXPECT_EQ(message_of([&] { live_action_blocking(app, "ardour", session, c.action, {}); }), c.message);
    if (ardour) {
      EXPECT_TRUE(ardour->wait_for(c.address, 2s));
    }
  }
}

TEST_F(ConnectionMonitor, ActionsOutsideTheConnectedChannels) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"reaper", "save", "reaper has no live connection"},
      {"Ardour", "save", "Ardour has no live connection"},
      {"", "ping", " has no live connection"},
      // What Audacity has in front is read before the pipe is looked for.
      {"audacity", "add_marker", "Audacity isn't running."},
      {"audacity", "save", "Audacity isn't running."},
      {"audacity", "ping", "Audacity can't do that."},
  };
  for (const auto& [daw, action, message] : cases) {
    LiveActionResult result;
    std::string said = message_of([&] { result = live_action_blocking(app, daw, "", action, {}); });
    if (said.empty()) said = result.message;
    EXPECT_EQ(said, message) << daw << action;
  }
}

TEST(MonitorMemory, ADawTooBusyToAnswerKeepsItsEntryForOneRound) {
  auto entry = [](const char* daw, std::vector<std::string> actions) {
    LiveDaw made;
    made.daw = daw;
    made.name = "Song";
    made.actions = std::move(actions);
    return made;
  };
  const LiveDaw audacity = entry("audacity", {"save", "add_marker", "insert_media"});
  const LiveDaw audacity_cut_off = entry("audacity", {});
  const LiveDaw resolve = entry("resolve", {"save"});
  const LiveDaw ardour = entry("ardour", {"save"});
  const std::string late = "Audacity didn't answer in time";
  const std::string resolve_late = "Resolve didn't answer in time";
  struct Round {
    const char* what;
    MonitorOutput found;
    std::vector<LiveDaw> connected;
    std::map<std::string, std::string> errors;
  };
  const Round rounds[] = {
      {"all answer", {{audacity, resolve}, {}, {}}, {audacity, resolve}, {}},
      {"both busy: kept as they were",
       {{ardour, audacity_cut_off}, {{"audacity", late}, {"resolve", resolve_late}}, {"audacity", "resolve"}},
       {ardour, audacity, resolve},
       {}},
      {"busy again: the failure shows",
       {{ardour, audacity_cut_off}, {{"audacity", late}, {"resolve", resolve_late}}, {"audacity", "resolve"}},
       {ardour, audacity_cut_off},
       {{"audacity", late}, {"resolve", resolve_late}}},
      {"answering again", {{audacity}, {}, {}}, {audacity}, {}},
      {"a failure that isn't a busy DAW shows at once",
       {{audacity_cut_off}, {{"audacity", "Audacity closed its scripting pipe"}}, {}},
       {audacity_cut_off},
       {{"audacity", "Audacity closed its scripting pipe"}}},
      {"busy, but not reached the round before",
       {{}, {{"resolve", resolve_late}}, {"resolve"}},
       {},
       {{"resolve", resolve_late}}},
  };
  MonitorMemory memory;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.what);
    MonitorOutput out = r.found;
    keep_busy_entries(memory, out);
    EXPECT_EQ(out.connected, r.connected);
    EXPECT_EQ(out.errors, r.errors);
  }
}

TEST(MonitorMemory, TheVersionVelloraSavedInAudacityIsOpenWhileAudacitySaysNothingElse) {
  const fs::path first = "/p/Song_v001.aup3";
  const fs::path saved = "/p/Song_v002.aup3";
  const fs::path other = "/q/Other Song.aup3";
  struct Case {
    const char* what;
    std::optional<fs::path> listed;  // the newest file of Audacity's recent list
    std::optional<std::string> title;
    std::optional<fs::path> open;
    bool confident;
    bool kept;
  };
  const Case cases[] = {
      {"the list still names the old file", first, std::nullopt, saved, true, true},
      // Audacity is rewriting its preferences, or hasn't listed the window's project yet.
      {"the list names nothing", std::nullopt, std::nullopt, saved, true, true},
      {"the list names nothing, the window the version", std::nullopt, "Song_v002", saved, true, true},
      {"the list names the new version", saved, std::nullopt, saved, true, true},
      {"and the window too", saved, "Song_v002", saved, true, true},
      {"another project in front", saved, "Other Song", saved, false, false},
      {"the old file once more: Audacity said otherwise already", first, std::nullopt, first, false, false},
  };
  std::optional<AudacitySavedVersion> remembered;
  remember_audacity_save(remembered, saved, first.string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenSessionGuess listed{c.listed, false};
    OpenSessionGuess open = audacity_open_project(remembered, listed, c.title);
    EXPECT_EQ(open.path, c.open);
    EXPECT_EQ(open.confident, c.confident);
    EXPECT_EQ(remembered.has_value(), c.kept);
  }
  remember_audacity_save(remembered, saved, first.string());
  EXPECT_EQ(audacity_open_project(remembered, {other, false}, std::nullopt).path, other);
  EXPECT_FALSE(remembered);
  std::optional<AudacitySavedVersion> none;
  EXPECT_EQ(audacity_open_project(none, {first, true}, "Song_v001").path, first);

  // Projects Vellora made one after another: until Audacity rewrites its list, the list names
  // nothing yet, or one Vellora made before, and the newest made is the one in front.
  std::optional<AudacitySavedVersion> made;
  remember_audacity_save(made, first, "");
  EXPECT_EQ(audacity_open_project(made, {std::nullopt, false}, std::nullopt).path, first);
  remember_audacity_save(made, saved, "");
  OpenSessionGuess newest_made = audacity_open_project(made, {first, false}, std::nullopt);
  EXPECT_EQ(newest_made.path, saved);
  EXPECT_TRUE(newest_made.confident);
}

}  // namespace
}  // namespace vellora
