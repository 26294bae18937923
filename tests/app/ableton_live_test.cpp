// Ableton Live end to end: the installed control surface runs for real under python3 inside our
// stand-ins for Live's modules, and the program and the script exchange real files through the
// bridge folder: the status and Live's entry in a monitor round, the live actions, the hints
// when Live runs without the script, and the install command through serve mode.
#include "app/live/ableton_live.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app_state.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/catalog/settings.h"
#include "core/connect/ableton/ableton_script.h"
#include "core/connect/bridge.h"
#include "support/ableton_live_stub.h"
#include "support/library_fixture.h"
#include "support/live_set.h"
#include "support/message_of.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wav_file.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::message_of;

// A Live set catalogued for the state, the Vellora surface installed into a User Library, and
// Live running it.
class AbletonLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::installed({"python3"}));
    // Quotes and backslashes in the data folder reach the script as one Python string.
    data_dir = dir / "data \"quoted\" \\ back\\n";
    fs::create_directories(data_dir);
    state = std::make_unique<AppState>(data_dir, open_catalogue(data_dir / "index.sqlite"), "127.0.0.1:9");
    monitor_db = std::make_unique<Connection>(open_catalogue(data_dir / "index.sqlite"));
    library = dir / "User Library";
    fs::create_directories(library);
    bridge = ableton_bridge_dir(data_dir);
  }
  void TearDown() override {
    if (live) live->stop();
    while (!monitor.reader.idle()) std::this_thread::sleep_for(5ms);
  }

  void start(test::StubLiveOptions options) {
    install_ableton_script_files(library, bridge);
    live = std::make_unique<test::StubLive>(dir / "live", library, options);
    ASSERT_TRUE(live->running());
  }
  // The first fresh status that `wanted` accepts, within 20 s.
  std::optional<AbletonStatus> status_within(const std::function<bool(const AbletonStatus&)>& wanted =
                                                 [](const AbletonStatus&) { return true; }) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto s = read_ableton_status(bridge); s && wanted(*s)) return s;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  MonitorOutput round(std::vector<std::string> running = {}) {
    MonitorRound r{*state, *monitor_db, dir.path(), std::move(running), {}, {}};
    MonitorOutput out;
    probe_ableton(r, monitor, out);
    return out;
  }
  LiveActionResult act(const std::string& action, const LiveActionArgs& args = {}) {
    return ableton_live_action(*state, "", action, args);
  }

  test::TempDir dir;
  fs::path data_dir, library, bridge;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Connection> monitor_db;
  AbletonMonitorState monitor;
  std::unique_ptr<test::StubLive> live;
};

TEST_F(AbletonLive, StatusGivesLiveItsEntryWithTheSetFoundAndGoesWhenLiveQuits) {
  fs::path set = dir / "Songs" / "Night Drive_v003.als";
  test::write_live_set(set, {{"Kick", "Sub Bass", "Pads"}, 124.0, {"Drop"}});
  upsert_session(state->db, test::session_row(set.string(), 100), 1);

  EXPECT_TRUE(round().connected.empty());
  EXPECT_FALSE(ableton_status_present(*state));
  start({.tempo = 124.0,
         .playing = true,
         .record_mode = true,
         .song_time = 4.0,
         .tracks = {"Kick", "Sub Bass", "Pads", "Audio"},
         .returns = {"A-Reverb"},
         .cues = {{"Drop", 16.0}}});
  auto status = status_within();
  ASSERT_TRUE(status) << live->log();
  EXPECT_TRUE(ableton_status_present(*state));
  EXPECT_EQ(status->live, "12.1.5");
  EXPECT_EQ(status->tracks, (std::vector<std::string>{"Kick", "Sub Bass", "Pads", "Audio"}));
  EXPECT_EQ(status->locators, (std::vector<Locator>{{"Drop", 16.0}}));
  EXPECT_TRUE(status->playing);
  EXPECT_TRUE(status->recording);
  EXPECT_TRUE(status->can_import);

  // Rounds until the catalogued sets have been read; Live need not be in the process list.
  LiveDaw entry;
  auto until = std::chrono::steady_clock::now() + 20s;
  do {
    auto out = round();
    ASSERT_EQ(out.connected.size(), 1u);
    EXPECT_TRUE(out.errors.empty());
    entry = out.connected[0];
  } while (!entry.confident && std::chrono::steady_clock::now() < until &&
           (std::this_thread::sleep_for(20ms), true));
  LiveDaw expected;
  expected.daw = "ableton";
  expected.name = "Night Drive_v003";
  expected.path = set.string();
  expected.confident = expected.playing = expected.recording = true;
  expected.tempo = 124.0;
  expected.tracks = 4;
  expected.detail = "Live 12.1.5";
  expected.actions = {"add_marker", "insert_media"};
  EXPECT_EQ(entry, expected);

  // Live unloads the script: its last status still gives an entry, with nothing open.
  live->stop();
  auto out = round({"ableton"});
  ASSERT_EQ(out.connected.size(), 1u);
  LiveDaw stopped;
  stopped.daw = "ableton";
  stopped.name = "Live Set";
  stopped.tracks = 0;
  stopped.actions = {"add_marker"};
  EXPECT_EQ(out.connected[0], stopped);
  // Three seconds later Live counts as not connected; while it still runs, the hint says why.
  auto old = std::chrono::system_clock::now() - 4s;
  struct timespec times[2] = {{0, UTIME_OMIT}, {std::chrono::system_clock::to_time_t(old), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (bridge / "status.json").c_str(), times, 0), 0);
  EXPECT_FALSE(ableton_status_present(*state));
  EXPECT_TRUE(round().connected.empty());
  store_setting(state->db, setting_key::ableton_user_library, library.string());
  out = round({"ableton"});
  EXPECT_TRUE(out.connected.empty());
  EXPECT_EQ(out.errors, (std::map<std::string, std::string>{{"ableton", kPickLiveSurface}}));
  store_setting(state->db, setting_key::ableton_user_library, (dir / "Elsewhere").string());
  EXPECT_EQ(round({"ableton"}).errors.at("ableton"), kInstallLiveSurface);
  store_setting(state->db, "connect.ableton", "false");
  EXPECT_TRUE(round({"ableton"}).errors.empty());
}

TEST_F(AbletonLive, ActionsReachLiveAndComeBackInItsWords) {
  start({.song_time = 8.0, .tracks = {"Drums"}, .cues = {{"Intro", 0.0}}});
  ASSERT_TRUE(status_within()) << live->log();

  EXPECT_EQ(act("ping").message, "pong");
  auto marker = act("add_marker", {{"name", "Drop\nhere"}});
  EXPECT_TRUE(marker.ok);
  EXPECT_EQ(marker.message, "Locator added.");
  EXPECT_FALSE(marker.path);
  // Live's toggle would delete the locator now at the playhead: it is renamed instead, and an
  // empty name keeps the one it has.
  EXPECT_EQ(act("add_marker", {{"name", ""}}).message, "Locator renamed.");
  EXPECT_EQ(act("add_marker", {{"name", "Bridge"}}).message, "Locator renamed.");

  fs::path take = dir / "Takes" / "take \"1\".final.wav";
  test::write_file(take, test::wav_bytes(44100));
  auto inserted = act("insert_media", {{"path", take.string()}});
  EXPECT_TRUE(inserted.ok) << inserted.message;
  EXPECT_EQ(inserted.message, "On a new audio track.");
  // The script's own check, for a file gone before it looked.
  auto missing = bridge_send_command(bridge, "insert_media", {{"path", (dir / "gone.wav").string()}}, 10s);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "File not found.");
  EXPECT_EQ(bridge_send_command(bridge, "nosuch", {}, 10s).message, "Unknown action nosuch");

  // Saving is Live's own business; nothing is sent.
  for (const char* action : {"save", "save_version", "render"}) {
    EXPECT_EQ(message_of([&] { act(action); }), "Live can't do that from Vellora; use Live's own menu.");
  }
  EXPECT_TRUE(fs::is_empty(bridge / "commands"));

  auto status = status_within([](const AbletonStatus& s) { return s.tracks.size() == 2; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->locators, (std::vector<Locator>{{"Intro", 0.0}, {"Bridge", 8.0}}));
  EXPECT_EQ(status->tracks, (std::vector<std::string>{"Drums", "take \"1\".final"}));
  std::string log = live->log();
  for (std::string effect :
       {R"(["cue_added", 8.0])", R"(["cue_named", 8.0, "Drop\nhere"])", R"(["cue_named", 8.0, "Bridge"])",
        R"(["audio_track", 1])", R"(["track_named", "take \"1\".final"])"}) {
    EXPECT_NE(log.find(effect), std::string::npos) << effect << "\n" << log;
  }
  std::string clip =
      R"(["audio_clip", "take \"1\".final", )" + nlohmann::json(take.string()).dump() + ", 8.0]";
  EXPECT_NE(log.find(clip), std::string::npos) << clip << "\n" << log;
  EXPECT_EQ(log.find("cue_deleted"), std::string::npos) << log;
}

TEST_F(AbletonLive, ALocatorIsReportedAddedOnlyWhenLiveMadeOne) {
  struct Case {
    std::string set_cue;
    bool ok;
    std::string message;
    std::string named;  // the locator named in Live, if any
  };
  const std::vector<Case> cases = {
      {"ignore", false, "Live didn't add a locator.", ""},
      // Playing, Live places it where the playhead has got to, past the position the script read.
      {"late", true, "Locator added.", R"(["cue_named", 8.5, "Drop"])"},
  };
  install_ableton_script_files(library, bridge);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_cue);
    test::StubLive live(dir / ("live " + c.set_cue), library, {.song_time = 8.0, .set_cue = c.set_cue});
    ASSERT_TRUE(status_within()) << live.log();
    auto marker = act("add_marker", {{"name", "Drop"}});
    EXPECT_EQ(marker.ok, c.ok);
    EXPECT_EQ(marker.message, c.message);
    live.stop();
    std::string log = live.log();
    if (c.named.empty()) {
      EXPECT_EQ(log.find("cue_named"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.named), std::string::npos) << log;
    }
  }
}

// Every action Live takes against every way Live can misbehave; the real script runs in our
// stand-in for Live, and what Live did is read from the stand-in's own record.
TEST_F(AbletonLive, EveryActionAgainstEveryWayLiveMisbehaves) {
  struct Way {
    const char* name;
    std::string calls;    // how Live's track and clip calls behave
    std::string set_cue;  // how its locator toggle behaves
    bool quits = false;   // Live quit after its last status
    bool hangs = false;   // Live stopped running the script
  };
  const std::vector<Way> ways = {{"does it", "does", "toggle"},
                                 {"claims only", "claims", "ignore"},
                                 {"garbage", "garbage", "toggle"},
                                 {"dies", "does", "toggle", true},
                                 {"hangs", "does", "toggle", false, true}};
  const std::map<std::string, std::string> confirmed = {{"add_marker", "Locator added."},
                                                        {"insert_media", "On a new audio track."}};
  fs::path take = dir / "take.wav";
  test::write_file(take, test::wav_bytes(44100));
  install_ableton_script_files(library, bridge);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    test::StubLive host(dir / ("live " + std::string(way.name)), library,
                        {.song_time = 8.0, .tracks = {"Drums"}, .set_cue = way.set_cue, .calls = way.calls});
    ASSERT_TRUE(status_within()) << host.log();
    if (way.quits) host.stop();
    if (way.hangs) ::kill(host.pid(), SIGSTOP);
    for (const std::string action : {"ping", "add_marker", "insert_media"}) {
      SCOPED_TRACE(action);
      const auto start = std::chrono::steady_clock::now();
      std::optional<LiveActionResult> result;
      std::string failed = message_of([&] {
        result = act(action, {{"name", "Drop"}, {"path", take.string()}});
      });
      // The bridge's wait bounds every action.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
      const std::string said = result ? result->message : failed;
      const bool live_ran = !way.quits && !way.hangs;
      if (!live_ran) {
        EXPECT_EQ(failed,
                  "Live did not answer. Is Live open with \u201cVellora\u201d picked as a Control Surface?");
      }
      const std::string log = host.log();
      bool happened = false;
      if (action == "add_marker") happened = log.find(R"(["cue_named", 8.0, "Drop"])") != std::string::npos;
      if (action == "insert_media")
        happened = live_ran && way.calls == "does" && log.find("audio_clip") != std::string::npos;
      if (confirmed.contains(action)) {
        EXPECT_EQ(said == confirmed.at(action), happened) << said;
      }
      if (std::string(way.name) == "does it") {
        EXPECT_TRUE(result && result->ok) << said;
      }
      if (std::string(way.name) == "claims only" && action != "ping") {
        EXPECT_FALSE(result && result->ok) << said;
      }
    }
    if (way.hangs) ::kill(host.pid(), SIGCONT);
  }
}

TEST_F(AbletonLive, AFileLiveCouldNotReadIsRefusedBeforeLiveMakesATrack) {
  start({.tracks = {"Drums"}});
  ASSERT_TRUE(status_within()) << live->log();
  fs::path takes = dir / "Takes";
  test::write_file(takes / "notes.wav", "not audio at all");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {takes.string(), "That's a folder, not a file"},
      {(takes / "gone.wav").string(), (takes / "gone.wav").string() + " isn't there"},
      {"", "No file to import"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(message_of([&] { act("insert_media", {{"path", path}}); }), message);
  }
  EXPECT_EQ(message_of([&] {
              act("insert_media", {{"path", (takes / "notes.wav").string()}});
            }).rfind((takes / "notes.wav").string() + " isn't an audio file Vellora can read (", 0),
            0u);
  EXPECT_TRUE(fs::is_empty(bridge / "commands"));
  live->stop();
  EXPECT_EQ(live->log().find("audio_track"), std::string::npos) << live->log();
}

TEST_F(AbletonLive, OlderLiveRunsTheScriptOnItsOldFrameworkWithoutClipImport) {
  start({.framework = "legacy", .version = {10, 1, 30}, .can_import = false, .tracks = {"Keys"}});
  auto status = status_within();
  ASSERT_TRUE(status) << live->log();
  EXPECT_EQ(status->live, "10.1.30");
  EXPECT_FALSE(status->can_import);
  EXPECT_EQ(bridge_send_command(bridge, "insert_media", {{"path", (dir / "gone.wav").string()}}, 10s).message,
            "File not found.");
  fs::path take = dir / "take.wav";
  test::write_file(take, test::wav_bytes(44100));
  auto refused = act("insert_media", {{"path", take.string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Putting files on tracks needs Live 12.0.5 or newer.");
  live->stop();
  EXPECT_NE(live->log().find(R"(["base_init", "_Framework"])"), std::string::npos) << live->log();
  EXPECT_NE(live->log().find(R"(["base_disconnect", "_Framework"])"), std::string::npos) << live->log();
}

TEST_F(AbletonLive, WithoutLiveAnActionSaysSoAndLeavesNoCommandBehind) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(message_of([&] { act("ping"); }),
            "Live did not answer. Is Live open with \u201cVellora\u201d picked as a Control Surface?");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  EXPECT_TRUE(fs::is_empty(bridge / "commands"));
}

TEST(AbletonInstall, InstallsIntoTheUserLibraryGivenOrFoundAndSaysWhenThereIsNone) {
  test::ServeProcess app;
  test::TempDir dir;
  fs::path library = dir / "My Library";
  fs::create_directories(library / "Remote Scripts" / "Vellora" / "__pycache__");

  auto r = app.invoke("install_ableton_script", {{"userLibrary", "  " + library.string() + "\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  fs::path script = library / "Remote Scripts" / "Vellora" / "__init__.py";
  EXPECT_EQ(r.json(), script.string());
  EXPECT_TRUE(ableton_script_installed(library));
  EXPECT_FALSE(fs::exists(script.parent_path() / "__pycache__"));
  std::string text = test::read_file(script);
  EXPECT_EQ(text.rfind("# Vellora bridge for Ableton Live\n", 0), 0u);
  EXPECT_NE(text.find("BRIDGE_DIR = \"" + ableton_bridge_dir(app.data_dir()).string() + "\""),
            std::string::npos);
  EXPECT_EQ(app.invoke("get_settings").json()["ableton.userLibrary"], library.string());

  // Without an argument the stored folder is used again.
  fs::remove(script);
  ASSERT_EQ(app.invoke("install_ableton_script").status, 200);
  EXPECT_TRUE(ableton_script_installed(library));
  // The settings screen sends null, or blanks, when the field is empty.
  for (const nlohmann::json& empty : {nlohmann::json(nullptr), nlohmann::json(" ")}) {
    fs::remove(script);
    auto again = app.invoke("install_ableton_script", {{"userLibrary", empty}});
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_TRUE(ableton_script_installed(library));
  }

  auto missing = app.invoke("install_ableton_script", {{"userLibrary", (dir / "Nowhere").string()}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json(),
            (dir / "Nowhere").string() +
                " doesn't exist. In Live: Settings \u203a Library shows where your User Library is.");

  // A file that isn't the script, or isn't text, is not an installed script.
  test::write_file(script, "print('hello')\n");
  EXPECT_FALSE(ableton_script_installed(library));
  test::write_file(script, "# Vellora bridge for Ableton Live\n\xff\n");
  EXPECT_FALSE(ableton_script_installed(library));
}

// A relative folder would be taken from whatever folder the program runs in: both bridge
// installers refuse one, and keep nothing of it.
TEST(BridgeInstall, RelativeFoldersAreRefusedAndNotKept) {
  test::ServeProcess app;
  const std::pair<const char*, const char*> installers[] = {{"install_reaper_bridge", "resourceDir"},
                                                            {"install_ableton_script", "userLibrary"}};
  for (const auto& [command, key] : installers) {
    for (const char* given : {"..", "REAPER", "./User Library", "~/Music"}) {
      auto r = app.invoke(command, {{key, given}});
      EXPECT_EQ(r.status, 400) << command << " " << given;
      EXPECT_EQ(r.json(), std::string(given) + " isn't a full folder path") << command;
    }
  }
  const auto settings = app.invoke("get_settings").json();
  EXPECT_FALSE(settings.contains("reaper.resourceDir"));
  EXPECT_FALSE(settings.contains("ableton.userLibrary"));
}

}  // namespace
}  // namespace vellora
