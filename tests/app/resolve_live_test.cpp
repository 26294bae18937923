// Resolve in the connection monitor, its live actions and new projects, with the real helper
// under python3 against our stand-in for Resolve's scripting module.
#include "app/live/resolve_live.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "core/base/clock.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/catalog/settings.h"
#include "core/connect/resolve/resolve_project_file.h"
#include "core/connect/resolve/resolve_project_folders.h"
#include "support/library_fixture.h"
#include "support/message_of.h"
#include "support/resolve_fake.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::message_of;

class ResolveLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::installed({"python3"}));
    resolve_state.scripting = resolve.scripting();
    SessionRow row = test::session_row(session.string(), 100);
    row.daw = "resolve";
    upsert_sessions(state.db, {row}, 1);
  }
  void TearDown() override { stop_resolve_helper(resolve_state); }

  // One monitor round with Resolve running since `running_for` seconds.
  MonitorOutput round(int64_t running_for = 60, std::vector<std::string> running = {"resolve"}) {
    MonitorRound r{state, state.db, dir.path(), std::move(running), {{"resolve", unix_now() - running_for}},
                   {}};
    MonitorOutput out;
    probe_resolve(r, resolve_state, out);
    return out;
  }
  pid_t helper_pid() { return resolve_state.resolve_helper ? resolve_state.resolve_helper->pid() : 0; }

  test::TempDir dir;
  test::FakeResolve resolve{dir / "api"};
  fs::path data = [this] {
    fs::create_directories(dir / "data");
    return dir / "data";
  }();
  AppState state{data, open_catalogue(data / "index.sqlite"), "127.0.0.1:1"};
  ResolveMonitorState resolve_state;
  fs::path session = dir / "Film/02_Sessions/Film_v002.drp";
};

TEST_F(ResolveLive, ARoundShowsResolvesOpenProjectAndKeepsItsHelper) {
  resolve.set({{"page", "fairlight"}});
  MonitorOutput out = round();
  EXPECT_TRUE(out.errors.empty());
  LiveDaw expected;
  expected.daw = "resolve";
  expected.name = "Film";
  expected.path = session.string();
  expected.confident = true;
  expected.tracks = 4;
  expected.detail = "Timeline 1 \u00b7 Fairlight page";
  expected.actions = {"save", "add_marker", "insert_media", "save_version"};
  ASSERT_EQ(out.connected.size(), 1u);
  EXPECT_EQ(out.connected[0], expected);
  EXPECT_TRUE(fs::is_regular_file(data / "bridge/resolve/vellora_resolve.py"));

  const pid_t first = helper_pid();
  EXPECT_EQ(round().connected, out.connected);
  EXPECT_EQ(helper_pid(), first);
}

TEST_F(ResolveLive, RoundsFollowResolvesSituation) {
  struct Case {
    const char* what;
    json fake;
    int64_t running_for;
    bool running;
    const char* setting;  // "connect.resolve", when stored
    const char* error;    // the hint, or null
    const char* detail;   // the entry's detail, or null for no entry
    bool helper;
  };
  const Case cases[] = {
      {"just started", json::object(), 10, true, nullptr, nullptr, nullptr, false},
      {"settled", json::object(), 30, true, nullptr, nullptr, "Timeline 1 \u00b7 Edit page", true},
      {"started again meanwhile", json::object(), 5, true, nullptr, nullptr, "Timeline 1 \u00b7 Edit page",
       true},
      {"no timeline",
       {{"timeline", nullptr}, {"page", "color"}},
       60,
       true,
       nullptr,
       nullptr,
       "Color page",
       true},
      {"no page",
       {{"page", ""},
        {"timeline",
         {{"name", "Reel 1"},
          {"audioTracks", 2},
          {"fps", "24"},
          {"timecode", "01:00:00:00"},
          {"start", 86400}}}},
       60,
       true,
       nullptr,
       nullptr,
       "Reel 1",
       true},
      {"no project",
       {{"project", nullptr}},
       60,
       true,
       nullptr,
       "No project is open in Resolve.",
       nullptr,
       true},
      {"scripting off",
       {{"running", false}},
       60,
       true,
       nullptr,
       "Resolve didn't answer. In Resolve: Preferences > System > General > External scripting using: Local "
       "(Resolve Studio).",
       nullptr,
       true},
      {"turned off", {{"running", true}, {"project", "Film"}}, 60, true, "false", nullptr, nullptr, false},
      {"turned on", json::object(), 60, true, "False", nullptr, "Reel 1", true},
      {"quit", json::object(), 60, false, nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resolve.set(c.fake);
    if (c.setting) store_setting(state.db, "connect.resolve", c.setting);
    MonitorOutput out =
        round(c.running_for, c.running ? std::vector<std::string>{"resolve"} : std::vector<std::string>{});
    if (c.error) {
      EXPECT_EQ(out.errors, (std::map<std::string, std::string>{{"resolve", c.error}}));
    } else {
      EXPECT_EQ(out.errors, (std::map<std::string, std::string>{}));
    }
    ASSERT_EQ(out.connected.size(), c.detail ? 1u : 0u);
    if (c.detail) {
      EXPECT_EQ(out.connected[0].detail, c.detail);
    }
    EXPECT_EQ(resolve_state.resolve_helper.has_value(), c.helper);
  }
}

TEST_F(ResolveLive, AHelperThatEndedIsReplacedAndAStoppedOneIsReaped) {
  ASSERT_EQ(round().connected.size(), 1u);
  const pid_t first = helper_pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The rounds that find the process ending, then waiting out the pause before a new helper,
  // report it; a later one starts a new helper.
  const auto until = std::chrono::steady_clock::now() + 20s;
  MonitorOutput out;
  while (std::chrono::steady_clock::now() < until) {
    out = round();
    if (helper_pid() != first && helper_pid() != 0) break;
    EXPECT_TRUE(out.errors.count("resolve"));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(helper_pid(), first);
  ASSERT_NE(helper_pid(), 0);
  EXPECT_EQ(out.connected.size(), 1u);

  const pid_t second = helper_pid();
  EXPECT_TRUE(round(60, {"reaper"}).connected.empty());
  EXPECT_FALSE(resolve_state.resolve_helper);
  EXPECT_EQ(::kill(second, 0), -1);
}

// A scripting module that ends Python as it loads: new helpers come further and further apart,
// up to a limit, and the reason says why none runs and when the next starts.
TEST_F(ResolveLive, HelpersThatEndAtOnceAreStartedLessAndLessOften) {
  resolve.set({{"on_import", "exit"}});
  auto now = std::chrono::steady_clock::now();
  resolve_state.now = [&now] { return now; };
  auto next_round = [&](std::chrono::milliseconds later) {
    MonitorOutput out = round();
    EXPECT_TRUE(out.connected.empty());
    // The helper's end is collected before the clock moves on, as a real round 1.5 s later would find it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (resolve_state.resolve_helper && !resolve_state.resolve_helper->exited() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    now += later;
    return out.errors["resolve"];
  };
  const std::string why =
      "The Resolve helper couldn't start: fusionscript.so: cannot open shared object file";
  auto waiting = [&](int seconds) {
    return why + ". Vellora tries again in " + std::to_string(seconds) + " s.";
  };

  // Fifteen seconds of rounds 1.5 s apart.
  std::vector<std::string> reasons;
  for (int i = 0; i < 10; ++i) reasons.push_back(next_round(1500ms));
  EXPECT_EQ(reasons, (std::vector<std::string>{why, waiting(2), waiting(1), why, waiting(4), waiting(3),
                                               waiting(1), why, waiting(8), waiting(7)}));
  EXPECT_EQ(resolve.calls_of("import").size(), 3u);

  // The pause stops growing at its limit.
  std::string last;
  for (int i = 0; i < 5; ++i) {
    now += 61s;
    EXPECT_EQ(next_round(1500ms), why);
    last = next_round(0ms);
  }
  EXPECT_EQ(last, waiting(60));

  // A helper that answers starts the count afresh: the next one that ends waits the first pause.
  resolve.set({{"on_import", nullptr}});
  now += 61s;
  ASSERT_EQ(round().connected.size(), 1u);
  ASSERT_EQ(::kill(helper_pid(), SIGKILL), 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!resolve_state.resolve_helper->exited() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(round().errors["resolve"], "The Resolve helper stopped. Vellora tries again in 2 s.");
}

TEST_F(ResolveLive, LiveActionsReachResolve) {
  ASSERT_EQ(round().connected.size(), 1u);
  const fs::path wav = dir / "Kick.wav";
  if (test::have("sox"))
    ASSERT_EQ(
        test::run_command("sox -n -r 48000 -c 2 -b 24 " + test::quoted(wav) + " synth 0.2 sine 440").status,
        0);
  else
    test::write_file(wav, std::string(120, 'w'));

  struct Case {
    const char* action;
    LiveActionArgs args;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"save", {}, true, "Resolve reports the project saved."},
      {"add_marker", {{"name", "Drop"}}, true, "Marker added."},
      {"add_marker", {{"name", " \t\u3000"}}, true, "Marker added."},
      {"insert_media", {{"path", wav.string()}}, true, "Imported to the media pool."},
      {"insert_media", {{"path", (dir / "gone.wav").string()}}, false, "Resolve couldn't import that file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    LiveActionResult result = resolve_live_action(state, resolve_state, session.string(), c.action, c.args);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.path);
  }
  auto markers = resolve.calls_of("AddMarker");
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0][2], "Drop");
  EXPECT_EQ(markers[1][2], "Note");
  EXPECT_EQ(resolve.calls_of("ImportMedia").front(), json({json::array({wav.string()})}));

  resolve.set({{"timeline", nullptr}});
  LiveActionResult refused = resolve_live_action(state, resolve_state, session.string(), "add_marker", {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Open a timeline first.");

  EXPECT_EQ(message_of([&] { resolve_live_action(state, resolve_state, session.string(), "ping", {}); }),
            "Resolve can't do that.");
  stop_resolve_helper(resolve_state);
  EXPECT_EQ(message_of([&] { resolve_live_action(state, resolve_state, session.string(), "save", {}); }),
            "Resolve isn't connected");
}

TEST_F(ResolveLive, SaveVersionExportsTheNextDrp) {
  ASSERT_EQ(round().connected.size(), 1u);
  test::write_file(session.parent_path() / "Film_v004.drp", "older");

  LiveActionResult result = resolve_live_action(state, resolve_state, session.string(), "save_version", {});
  const fs::path next = session.parent_path() / "Film_v005.drp";
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Exported v005");
  EXPECT_EQ(result.path, next.string());
  EXPECT_EQ(test::read_file(next), "exported Film");
  EXPECT_EQ(resolve.calls_of("ExportProject").back(), json({"Film", next.string(), false}));

  // A session whose folder is gone: the folder is made again for the export.
  const fs::path moved = dir / "Moved/Sessions/Film.drp";
  result = resolve_live_action(state, resolve_state, moved.string(), "save_version", {});
  EXPECT_EQ(result.path, (dir / "Moved/Sessions/Film_v001.drp").string());

  // Resolve says it exported, but no file reached the folder.
  resolve.set({{"export_writes", false}});
  result = resolve_live_action(state, resolve_state, session.string(), "save_version", {});
  const fs::path unwritten = session.parent_path() / "Film_v006.drp";
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Resolve said it finished, but " + unwritten.string() + " isn't there.");
  EXPECT_FALSE(result.path);

  resolve.set({{"export", false}, {"export_writes", true}});
  result = resolve_live_action(state, resolve_state, session.string(), "save_version", {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Resolve couldn't export the project file.");
  EXPECT_FALSE(result.path);

  EXPECT_EQ(message_of([&] { resolve_live_action(state, resolve_state, "", "save_version", {}); }),
            "Vellora doesn't know where this Resolve project's files go.");
}

// Every action against every way Resolve can misbehave: judged by what the stand-in holds
// afterwards (its markers, its media pool, the files), never by the answer alone.
TEST_F(ResolveLive, EveryActionAgainstEveryWayResolveMisbehaves) {
  const fs::path wav = dir / "Kick.wav";
  test::write_file(wav, std::string(120, 'w'));
  const fs::path version = session.parent_path() / "Film_v001.drp";
  // The answers that say something happened; each may come only when it did.
  const std::map<std::string, std::string> confirmed = {{"add_marker", "Marker added."},
                                                        {"insert_media", "Imported to the media pool."},
                                                        {"save_version", "Exported v001"}};
  struct Way {
    const char* name;
    json fake;
  };
  const std::vector<Way> ways = {
      {"does it", {{"acts", "yes"}}},
      {"claims only", {{"acts", "claims"}}},
      {"hangs", {{"acts", "hang"}}},
      {"dies", {{"acts", "exit"}}},
      {"garbage", {{"acts", "garbage"}}},
      {"floods", {{"acts", "flood"}}},
      // The producer opened another project in Resolve a moment before the click.
      {"switched", {{"acts", "yes"}, {"project", "Promo"}, {"projects", {"Film", "Promo"}}}},
  };
  resolve_state.action_wait = 1500ms;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    stop_resolve_helper(resolve_state);
    resolve.set({{"acts", "yes"}, {"project", "Film"}, {"markers", json::array()}, {"clips", json::array()}});
    ASSERT_EQ(round().connected.size(), 1u);
    resolve.set(way.fake);
    const std::string switched = "Resolve has Promo open now, not Film.";
    for (const std::string action : {"save", "add_marker", "insert_media", "save_version"}) {
      SCOPED_TRACE(action);
      std::optional<LiveActionResult> result;
      const auto start = std::chrono::steady_clock::now();
      std::string failed = message_of([&] {
        result = resolve_live_action(state, resolve_state, session.string(), action,
                                     {{"name", "Drop"}, {"path", wav.string()}});
      });
      // Every wait ends with the action's own wait.
      EXPECT_LT(std::chrono::steady_clock::now() - start, resolve_state.action_wait + 3s);
      const json held = resolve.state();
      bool happened = false;
      if (action == "add_marker") happened = held.value("markers", json::array()).size() == 1;
      if (action == "insert_media") happened = held.value("clips", json::array()).size() == 1;
      if (action == "save_version") happened = fs::exists(version);
      if (action == "save") happened = std::string(way.name) == "does it";
      const std::string said = result ? result->message : failed;
      if (confirmed.contains(action)) {
        EXPECT_EQ(said == confirmed.at(action), happened) << said;
        if (action == "save_version") {
          EXPECT_EQ(result && result->path.has_value(), happened);
        }
      }
      if (std::string(way.name) == "switched") {
        EXPECT_EQ(said, switched);
      }
      if (std::string(way.name) == "hangs") {
        // Resolve has the request and may still carry it out.
        EXPECT_TRUE(said == kResolveMayStillDoIt || said == "Resolve didn't answer in time") << said;
      }
      if (std::string(way.name) == "floods") {
        EXPECT_TRUE(said.starts_with("The Resolve helper sent more than Vellora reads at once") ||
                    said.starts_with("The Resolve helper stopped"))
            << said;
      }
      if (std::string(way.name) == "does it") {
        EXPECT_TRUE(result && result->ok) << said;
      }
    }
    // Nothing reached the other project, and no version was written under Film's name for it.
    if (std::string(way.name) == "switched") {
      EXPECT_TRUE(resolve.calls_of("AddMarker").empty());
      EXPECT_TRUE(resolve.calls_of("ImportMedia").empty());
      EXPECT_TRUE(resolve.calls_of("ExportProject").empty());
    }
    if (std::string(way.name) != "does it") {
      EXPECT_FALSE(fs::exists(version));
    }
    fs::remove(version);
    resolve.clear_calls();
  }
}

// Two projects called "Trailer" under two clients: the version goes to the folder recorded for the
// one open in Resolve, and without a record Vellora asks rather than guess.
TEST_F(ResolveLive, ProjectsOfOneNameAreToldApartByTheFolderRecordedForThem) {
  const fs::path acme = dir / "Acme/Trailer/Sessions/Trailer_v004.drp";
  const fs::path zeta = dir / "Zeta/Trailer/Sessions/Trailer_v002.drp";
  test::write_file(acme, "a");
  test::write_file(zeta, "z");
  SessionRow a = test::session_row(acme.string(), 100);
  SessionRow z = test::session_row(zeta.string(), 900);
  a.daw = z.daw = "resolve";
  upsert_sessions(state.db, {a, z}, 1);
  resolve.set({{"project", "Trailer"}, {"projects", {"Trailer"}}, {"projectId", "id-acme"}});
  MonitorOutput out = round();
  ASSERT_EQ(out.connected.size(), 1u);
  // Nothing tells which Trailer Resolve has open: no path, and so no version from the panel.
  EXPECT_EQ(out.connected[0].path, "");
  EXPECT_FALSE(out.connected[0].confident);

  LiveActionResult refused = resolve_live_action(state, resolve_state, zeta.string(), "save_version", {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, resolve_projects_alike_message(
                                 "Trailer", {acme.parent_path().string(), zeta.parent_path().string()}));
  EXPECT_TRUE(resolve.calls_of("ExportProject").empty());

  // Once a version of it was exported to Acme's folder, that is where it goes.
  record_resolve_folder(data, "id-acme", acme.parent_path());
  EXPECT_EQ(round().connected.at(0).path, acme.string());
  refused = resolve_live_action(state, resolve_state, zeta.string(), "save_version", {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Resolve has another project called Trailer open now, not the one in " +
                                 zeta.parent_path().string() + ".");
  LiveActionResult saved = resolve_live_action(state, resolve_state, acme.string(), "save_version", {});
  EXPECT_TRUE(saved.ok) << saved.message;
  EXPECT_EQ(saved.path, (acme.parent_path() / "Trailer_v005.drp").string());
  EXPECT_FALSE(fs::exists(zeta.parent_path() / "Trailer_v003.drp"));
}

TEST_F(ResolveLive, NewProjectsAreCreatedInResolveOrRefused) {
  const std::string not_connected =
      "Resolve isn't connected (Resolve Studio, with external scripting set to Local)";
  const fs::path drp = dir / "Ad/02_Sessions/Ad_v001.drp";
  fs::create_directories(drp.parent_path());
  EXPECT_EQ(message_of([&] { resolve_create_project(resolve_state, "Ad", drp.string()); }), not_connected);

  ASSERT_EQ(round().connected.size(), 1u);
  resolve.set({{"projects", {"Film"}}});
  resolve_create_project(resolve_state, "Ad", drp.string());
  EXPECT_EQ(test::read_file(drp), "exported Ad");
  EXPECT_EQ(resolve.calls_of("CreateProject").back(), json({"Ad"}));

  EXPECT_EQ(message_of([&] { resolve_create_project(resolve_state, "Film", drp.string()); }),
            "Resolve couldn't create a project called Film (is the name taken?).");

  // A helper that ended is let go first.
  const pid_t pid = helper_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (resolve_state.resolve_helper && std::chrono::steady_clock::now() < until) {
    EXPECT_FALSE(message_of([&] { resolve_create_project(resolve_state, "Late", drp.string()); }).empty());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(resolve_state.resolve_helper);
  EXPECT_EQ(message_of([&] { resolve_create_project(resolve_state, "Late", drp.string()); }), not_connected);
}

TEST(ResolveStatusReader, RefusesWrongTypesAndRepeatedKeys) {
  struct Case {
    const char* line;
    const char* refusal;  // null: reads
  };
  const Case cases[] = {
      {R"({"ok":true,"project":"Film","audioTracks":4294967295,"fps":23.976,"extra":[1]})", nullptr},
      {R"({"ok":true,"audioTracks":null,"fps":null})", nullptr},
      {R"({"ok":true,"audioTracks":-1})", "Resolve's status has a wrong value for \"audioTracks\""},
      {R"({"ok":true,"audioTracks":2.5})", "Resolve's status has a wrong value for \"audioTracks\""},
      {R"({"ok":true,"audioTracks":4294967296})", "Resolve's status has a wrong value for \"audioTracks\""},
      {R"({"ok":true,"fps":"24"})", "Resolve's status has a wrong value for \"fps\""},
      {R"({"ok":true,"page":7})", "Resolve's status has a wrong value for \"page\""},
      {R"({"ok":true,"timeline":"A","timeline":"B"})", "Resolve's status gives \"timeline\" twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto reply = resolve::parse_reply(c.line);
    ASSERT_TRUE(reply);
    EXPECT_EQ(message_of([&] { read_resolve_status(*reply); }), c.refusal ? c.refusal : "");
  }
}

}  // namespace
}  // namespace vellora
