// Following and driving a real Audacity: the connection monitor through serve mode (connected
// with its track count, a new track noticed, gone once Audacity is), and the live actions
// (save, save a version, a label, a sox-made file imported) through the monitor's pipe.
#if VELLORA_PEERS_WITH_APP
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/commands/live.h"
#include "app/live/connection_monitor.h"
#include "app/live/connections.h"
#include "app/live/daw_actions.h"
#include "app/live/live_state.h"
#include "app/live/live_status_thread.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/connect/ardour/ardour_recent.h"
#include "core/connect/audacity/audacity_recent.h"
#include "core/connect/recent_sessions.h"
#include "platform/front_app.h"
#include "support/message_of.h"
#include "support/real_audacity.h"
#include "support/recording_app.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora::audacity {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::RunningAudacity;

// Starts Audacity in `home` and waits until it answers commands; the pipe is given back so
// the program under test can take it.
std::unique_ptr<RunningAudacity> start_audacity(const fs::path& home) {
  auto audacity = std::make_unique<RunningAudacity>(home);
  test::wait_for_audacity(90s);
  return audacity;
}

std::optional<json> audacity_entry(const json& connected) {
  for (const auto& entry : connected) {
    if (entry["daw"] == "audacity") return entry;
  }
  return std::nullopt;
}

// The first "live-changed" that `accept` takes, within `limit`.
template <typename Accept>
std::optional<json> wait_live(test::EventStream& events, Accept accept, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto live = events.wait_for("live-changed", 1s);
    if (live && accept(*live)) return live;
  }
  return std::nullopt;
}

TEST(RealAudacity, FollowedThroughServeMode) {
  ASSERT_TRUE(test::real_audacity_installed());
  if (auto busy = test::real_audacity_busy()) GTEST_SKIP() << *busy;
  test::TempDir home;
  auto audacity = start_audacity(home.path());

  test::ServeProcess app(test::ServeOptions{home.path(), {}});
  auto events = app.events();
  auto tracks_are = [](uint32_t count) {
    return [count](const json& live) {
      auto entry = audacity_entry(live["connected"]);
      return entry && (*entry)["detail"] == "over mod-script-pipe" && (*entry)["tracks"] == count;
    };
  };
  ASSERT_TRUE(wait_live(*events, tracks_are(0), 60s)) << app.stderr_text();
  json info = app.invoke("connections_info").json()[2];
  EXPECT_EQ(info["daw"], "audacity");
  EXPECT_EQ(info["running"], true);
  EXPECT_EQ(info["connected"]["tracks"], 0);
  EXPECT_EQ(info["connected"]["actions"], json::array({"save", "add_marker", "insert_media"}));
  EXPECT_TRUE(info["error"].is_null());

  // Turned off, the monitor lets go of the pipe; a track is added meanwhile; turned on again,
  // the new track arrives with "live-changed".
  ASSERT_EQ(app.invoke("set_setting", {{"key", "connect.audacity"}, {"value", "false"}}).status, 200);
  ASSERT_TRUE(wait_live(
      *events, [](const json& live) { return !audacity_entry(live["connected"]); }, 20s));
  {
    auto pipe = test::wait_for_audacity(20s);
    audacity_command(*pipe, "NewMonoTrack:", kSaveWait);
  }
  EXPECT_EQ(app.invoke("connections_info").json()[2]["enabled"], false);
  ASSERT_EQ(app.invoke("set_setting", {{"key", "connect.audacity"}, {"value", "true"}}).status, 200);
  ASSERT_TRUE(wait_live(*events, tracks_are(1), 30s)) << app.stderr_text();

  // Closed: gone within the process list's next look and two rounds.
  audacity->kill();
  auto gone = wait_live(
      *events,
      [](const json& live) { return !audacity_entry(live["connected"]) && live["connectErrors"].empty(); },
      20s);
  if (!gone) {
    json last;
    for (const auto& event : events->received()) {
      if (event.name == "live-changed") last = event.payload;
    }
    ADD_FAILURE() << "still followed after Audacity was closed: " << last.dump();
  }
}

TEST(RealAudacity, LiveActionsThroughTheMonitorsPipe) {
  ASSERT_TRUE(test::real_audacity_installed());
  ASSERT_TRUE(test::on_path("sox")) << "sox isn't installed (scripts/install-deps installs it)";
  if (auto busy = test::real_audacity_busy()) GTEST_SKIP() << *busy;
  test::TempDir home;
  auto audacity = start_audacity(home.path());
  test::TempDir dir;
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1");
  test::RecordingApp app(state);
  Connection db = open_catalogue(dir / "data" / "index.sqlite");
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;;) {
    auto out = poll_daw_connections(state, db, {"audacity"}, {});
    if (!out.connected.empty() && out.connected[0].detail == "over mod-script-pipe") break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << out.errors["audacity"];
    std::this_thread::sleep_for(200ms);
  }
  auto run = [&](const std::string& session, const std::string& action, const LiveActionArgs& args = {}) {
    return live_action_blocking(app, "audacity", session, action, args);
  };
  auto ask = [&](const std::string& command) {
    std::lock_guard lock(state.connections_mutex);
    if (!state.connections->audacity_pipe) state.connections->audacity_pipe = test::wait_for_audacity(30s);
    return audacity_command(*state.connections->audacity_pipe, command, kLabelsWait);
  };

  // A project never saved: Audacity would answer "Save:" with a dialog of its own and save nothing.
  for (const char* action : {"save_version", "save"}) {
    const auto refused = run("", action);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Save the project once in Audacity first.");
  }
  EXPECT_EQ(test::message_of([&] { run("", "ping"); }), "Audacity can't do that.");

  // The next free number beside the session, in a folder whose name needs quoting.
  const fs::path folder = dir / R"(Song "mix" \ takes)";
  test::write_file(folder / "Song_v007.aup3", "");
  ask("SaveProject2: Filename=" + audacity_quote((folder / "Song_v004.aup3").string()));
  // Another project is meant: nothing is saved.
  const auto other = run((dir / "Other" / "Other_v001.aup3").string(), "save_version");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.message, "Audacity has Song_v004 open now, not Other_v001.");
  EXPECT_FALSE(fs::exists(dir / "Other"));
  const auto saved = run((folder / "Song_v004.aup3").string(), "save_version", {{"note", "x"}});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.message, "Saved v008");
  ASSERT_TRUE(saved.path);
  EXPECT_EQ(*saved.path, (folder / "Song_v008.aup3").string());
  EXPECT_GT(fs::file_size(*saved.path), 0u);
  EXPECT_EQ(run(*saved.path, "save").message, "Saved");

  EXPECT_EQ(run(*saved.path, "add_marker", {{"name", " \t "}}).message, "Label added");
  EXPECT_EQ(run(*saved.path, "add_marker", {{"name", R"(Verse "2")"}}).message, "Label added");
  std::vector<std::string> names;
  for (const auto& label : audacity_labels_from_json(ask("GetInfo: Type=Labels Format=JSON")))
    names.push_back(label.text);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Note", R"(Verse "2")"}));

  const fs::path tone = dir / "tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 '" + tone.string() + "' synth 0.5 sine 440").c_str()), 0);
  const std::string before = ask("GetInfo: Type=Tracks Format=JSON");
  EXPECT_EQ(run(*saved.path, "insert_media", {{"path", tone.string()}}).message, "Imported to a new track");
  const auto wave = [](const std::string& answer) {
    size_t count = 0;
    for (const auto& track : json::parse(trim(answer))) count += track.value("kind", "") == "wave";
    return count;
  };
  EXPECT_EQ(wave(ask("GetInfo: Type=Tracks Format=JSON")), wave(before) + 1);
  EXPECT_EQ(test::message_of([&] {
              run(*saved.path, "insert_media", {{"path", (dir / "gone.wav").string()}});
            }),
            (dir / "gone.wav").string() + " isn't there");
  // What Audacity can't read would raise a modal error there and hold the pipe: it isn't sent.
  const fs::path junk = dir / "junk.wav";
  test::write_file(junk, "RIFF junk, not audio");
  EXPECT_EQ(test::message_of([&] {
              run(*saved.path, "insert_media", {{"path", junk.string()}});
            }).rfind(junk.string() + " isn't an audio file Vellora can read (", 0),
            0u);
  EXPECT_EQ(test::message_of([&] {
              run(*saved.path, "insert_media", {{"path", dir.path().string()}});
            }),
            "That's a folder, not a file");
  EXPECT_EQ(run(*saved.path, "save").message, "Saved");

  // Audacity gone: the action says so and the lock is given back.
  audacity->kill();
  const auto gone = run(*saved.path, "save");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.message, "Audacity isn't running.");
  std::unique_lock lock(state.connections_mutex, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

// Audacity leaves backslashes in label texts unescaped: a label ending in one, and one with a
// backslash before a letter JSON would read as an escape, are read back as they are named.
TEST(RealAudacity, LabelsAreConfirmedByTheirNames) {
  ASSERT_TRUE(test::real_audacity_installed());
  if (auto busy = test::real_audacity_busy()) GTEST_SKIP() << *busy;
  test::TempDir home;
  auto audacity = start_audacity(home.path());
  auto pipe = test::wait_for_audacity(20s);
  std::vector<std::string> names = {R"(take 2\)", "Chorus", R"(a\b "c" é)", "Bridge"};
  for (const auto& name : names)
    EXPECT_EQ(test::message_of([&] { audacity_labels(*pipe, name); }), "") << name;
  const auto labels =
      audacity_labels_as_written(audacity_command(*pipe, "GetInfo: Type=Labels Format=JSON", kLabelsWait));
  ASSERT_TRUE(labels);
  std::vector<std::string> read;
  for (const auto& label : *labels) read.push_back(label.text);
  std::sort(read.begin(), read.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(read, names);
}

// Makes the window of Audacity titled `title` the active one, as a window manager would; false
// when Audacity shows no such window.
bool bring_to_front(const std::string& env, const std::string& title) {
  const std::string id =
      test::run(env + " xwininfo -root -tree | grep -F '\"" + title + "\":' | awk '{print $1}' | head -n 1");
  if (id.rfind("0x", 0) != 0) return false;
  test::run(env + " xprop -root -f _NET_ACTIVE_WINDOW 32x -set _NET_ACTIVE_WINDOW " + trim(id));
  return true;
}

TEST(RealAudacity, ActsOnTheProjectItsWindowNames) {
  ASSERT_TRUE(test::real_audacity_installed());
  ASSERT_TRUE(test::installed({"xprop", "xwininfo"}));
  if (auto busy = test::real_audacity_busy()) GTEST_SKIP() << *busy;
  test::TempDir home;
  auto audacity = start_audacity(home.path());
  test::TempDir dir;
  const fs::path folder = dir / "Harbour Lights";
  fs::create_directories(folder);
  {
    auto pipe = test::wait_for_audacity(20s);
    for (int n = 1; n <= 3; ++n) {
      const fs::path version = folder / ("Harbour Lights_v00" + std::to_string(n) + ".aup3");
      audacity_command(*pipe,
                       "SaveProject2: Filename=" + audacity_quote(version.string()) + " AddToHistory=1",
                       kSaveVersionWait);
    }
  }
  const fs::path v003 = folder / "Harbour Lights_v003.aup3";
  // Audacity writes its list oldest first, a moment after the save.
  std::optional<fs::path> listed;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       listed != v003 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    listed = find_audacity_project(home.path(), std::nullopt).path;
  }
  EXPECT_EQ(listed, v003) << test::read_file(home / ".config" / "audacity" / "audacity.cfg");

  // The live status pass reads the title of Audacity's window in front; the monitor and the
  // actions then know the project for sure.
  const std::string lines = test::read_file(home / "display");
  const std::string display = lines.substr(0, lines.find('\n'));
  const std::string xauthority = lines.substr(lines.find('\n') + 1);
  const std::string env = audacity->display_env();
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("XAUTHORITY", xauthority.c_str(), 1);
  const std::string own_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ASSERT_TRUE(bring_to_front(env, "Harbour Lights_v003")) << test::run(env + " xwininfo -root -tree");
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1");
  test::RecordingApp app(state);
  Connection db = open_catalogue(dir / "data" / "index.sqlite");
  LiveStatusPass status;
  auto look = [&] {
    status.run(app);
    run_connection_monitor_pass(app, db);
    LiveState live = copy_live_state(state);
    return live.connected.empty() ? LiveDaw{} : live.connected[0];
  };
  LiveDaw entry;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !entry.confident && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    entry = look();
  }
  EXPECT_EQ(entry.path, v003.string());
  EXPECT_TRUE(entry.confident);
  EXPECT_EQ(run_live_action(app, "save", {}).message, "Saved");

  // A new, untitled project in front: nothing is saved, and nothing goes near its pipe's dialog.
  {
    std::lock_guard lock(state.connections_mutex);
    audacity_command(*state.connections->audacity_pipe, "New:", kNewWait);
  }
  ASSERT_TRUE(bring_to_front(env, "Audacity"));
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       entry.confident && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    entry = look();
  }
  EXPECT_FALSE(entry.confident);
  for (const char* action : {"save", "save_version"}) {
    const auto refused = run_live_action(app, action, {});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Save the project once in Audacity first.") << action;
  }
  EXPECT_FALSE(fs::exists(folder / "Harbour Lights_v004.aup3"));
  EXPECT_EQ(run_live_action(app, "add_marker", {{"name", "Chorus"}}).message, "Label added");
  ::setenv("HOME", own_home.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("XAUTHORITY");
}

// Points this process at Audacity's display, as the desktop program runs on the user's, and
// back when it goes.
class OnDisplayOf {
 public:
  explicit OnDisplayOf(const fs::path& home) {
    const std::string lines = test::read_file(home / "display");
    ::setenv("DISPLAY", lines.substr(0, lines.find('\n')).c_str(), 1);
    ::setenv("XAUTHORITY", lines.substr(lines.find('\n') + 1).c_str(), 1);
  }
  ~OnDisplayOf() {
    ::unsetenv("DISPLAY");
    ::unsetenv("XAUTHORITY");
  }
};

// Two projects with a file of the same name, a project made and saved at once, a label name
// longer than Audacity reads, and a track named with a backslash at its end.
TEST(RealAudacity, ActsOnlyOnTheOneProjectItHasInFront) {
  ASSERT_TRUE(test::real_audacity_installed());
  if (auto busy = test::real_audacity_busy()) GTEST_SKIP() << *busy;
  test::TempDir home;
  auto audacity = start_audacity(home.path());
  test::TempDir dir;
  const fs::path harbour = dir / "Harbour Lights" / "Sessions" / "Mix.aup3";
  const fs::path other = dir / "Other Song" / "Sessions" / "Mix.aup3";
  fs::create_directories(harbour.parent_path());
  fs::create_directories(other.parent_path());
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1");
  test::RecordingApp app(state);
  OnDisplayOf display(home.path());
  auto ask = [&](const std::string& command) {
    std::lock_guard lock(state.connections_mutex);
    if (!state.connections->audacity_pipe) state.connections->audacity_pipe = test::wait_for_audacity(30s);
    return audacity_command(*state.connections->audacity_pipe, command, kSaveVersionWait);
  };
  auto run = [&](const fs::path& session, const std::string& action, const LiveActionArgs& args = {}) {
    LiveActionResult result;
    const std::string error = test::message_of(
        [&] { result = live_action_blocking(app, "audacity", session.string(), action, args); });
    if (!error.empty()) result = {false, error, std::nullopt};
    return result;
  };
  ask("SaveProject2: Filename=" + audacity_quote(harbour.string()));
  ask("New:");
  ask("SaveProject2: Filename=" + audacity_quote(other.string()) + " AddToHistory=0");

  // Other Song's Mix is in front; a window named "Mix" fits both files, so neither is saved.
  for (const char* action : {"save_version", "save"}) {
    const auto refused = run(harbour, action, {{"note", "for Harbour"}});
    EXPECT_FALSE(refused.ok) << action;
    EXPECT_EQ(refused.message,
              "Vellora can't tell which project is in front in Audacity yet: " + harbour.string() + " and " +
                  other.string() + " are open under that name.");
  }
  EXPECT_FALSE(fs::exists(harbour.parent_path() / "Mix_v001.aup3"));
  EXPECT_FALSE(fs::exists(other.parent_path() / "Mix_v001.aup3"));

  // A new project made and saved, then a version asked for the project before at once: refused,
  // and nothing lands in the folder of the project before.
  const fs::path fourth = dir / "Fourth Song" / "Sessions" / "Fourth Song_v001.aup3";
  fs::create_directories(fourth.parent_path());
  ask("New:");
  ask("SaveProject2: Filename=" + audacity_quote(fourth.string()) + " AddToHistory=1");
  const auto wrong = run(harbour, "save_version", {{"note", "for Harbour"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.message, "Audacity has Fourth Song_v001 open now, not Mix.");
  for (const auto& entry : fs::directory_iterator(harbour.parent_path()))
    EXPECT_EQ(entry.path().filename().string().rfind("Mix.aup3", 0), 0u) << entry.path();
  const auto right = run(fourth, "save_version", {{"note", "first mix"}});
  EXPECT_TRUE(right.ok) << right.message;
  EXPECT_EQ(right.message, "Saved v002");
  EXPECT_EQ(right.path, (fourth.parent_path() / "Fourth Song_v002.aup3").string());

  // A label's name longer than Audacity reads a line, and one with a line break: refused before
  // anything reaches Audacity, so no label and no track is added.
  const fs::path fourth_v2 = fourth.parent_path() / "Fourth Song_v002.aup3";
  const std::string labels_before = ask("GetInfo: Type=Labels Format=JSON");
  const std::string tracks_before = ask("GetInfo: Type=Tracks Format=JSON");
  const std::string tail = " NewMonoTrack: SelectAll: RemoveTracks:";
  for (const std::string& name : {std::string(2000 - tail.size(), 'x') + tail, std::string("Verse\nChorus"),
                                  std::string(R"(Verse\nChorus)")}) {
    const auto refused = run(fourth_v2, "add_marker", {{"name", name}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message, "");
  }
  EXPECT_EQ(ask("GetInfo: Type=Labels Format=JSON"), labels_before);
  EXPECT_EQ(ask("GetInfo: Type=Tracks Format=JSON"), tracks_before);
  const auto named = run(fourth_v2, "add_marker", {{"name", "Chorus"}});
  EXPECT_EQ(named.message, "Label added");

  // A track named with a backslash at its end still counts.
  ask("NewMonoTrack:");
  ask(R"(SetTrack: Track=1 Name="take 2\\")");
  Connection db = open_catalogue(dir / "data" / "index.sqlite");
  std::optional<uint32_t> tracks;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !tracks && std::chrono::steady_clock::now() < deadline;) {
    auto out = poll_daw_connections(state, db, {"audacity"}, {});
    if (!out.connected.empty()) tracks = out.connected[0].tracks;
    if (!tracks) std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(tracks, 1u);
}

}  // namespace
}  // namespace vellora::audacity
#endif
