// Every live action Vellora carries out in REAPER, against every way REAPER can behave at that
// moment: the real bridge script runs under lua5.4 in the stand-in for REAPER, which per command
// carries it out, pretends to, hangs, dies, answers garbage, answers as a bridge that checks
// nothing, names a file elsewhere, or has switched to another project just before. What Vellora
// answers is held against the stand-in's own record and the disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "app/app_state.h"
#include "app/commands/deliver.h"
#include "app/commands/live.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/live/open_session.h"
#include "app/live/reaper_actions.h"
#include "core/base/clock.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/connect/bridge.h"
#include "core/connect/reaper/reaper_bridge.h"
#include "core/library/notes.h"
#include "support/message_of.h"
#include "support/reaper_stub.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wav_file.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::message_of;

constexpr auto kWait = 3s;
constexpr auto kRenderWait = 12s;

// The files of a folder and their stamps, to tell what a row wrote.
std::map<std::string, FileStamp> listing(const fs::path& folder) {
  std::map<std::string, FileStamp> out;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) out[entry.path().string()] = file_stamp(entry.path());
  }
  return out;
}

// What changed between two listings: new or rewritten files.
std::vector<std::string> changed(const std::map<std::string, FileStamp>& before,
                                 const std::map<std::string, FileStamp>& after) {
  std::vector<std::string> out;
  for (const auto& [path, stamp] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second.modified_ns != stamp.modified_ns || it->second.size != stamp.size ||
        it->second.inode != stamp.inode) {
      out.push_back(path);
    }
  }
  return out;
}

// The program's state with REAPER running the installed bridge on Harbour; each row gets a
// REAPER of its own.
struct Studio {
  explicit Studio(const fs::path& root)
      : dir(root),
        state(root / "data", open_catalogue(root / "data" / "index.sqlite"), "127.0.0.1:1"),
        app(state) {
    harbour = root / "Harbour" / "Harbour.rpp";
    lantern = root / "Lantern" / "Lantern.rpp";
    third = root / "Third" / "Third.rpp";
    kick = root / "Samples" / "kick.wav";
    bounces = root / "Harbour" / "Bounces";
    for (const fs::path& p : {harbour, lantern, third}) test::write_file(p, "<REAPER_PROJECT\n>\n");
    test::write_file(kick, test::wav_bytes(48000));
    fs::create_directories(bounces);
    fs::create_directories(root / "REAPER" / "Scripts");
    startup = install_reaper_bridge_files(root / "REAPER", state.bridge_dir).startup_path;
  }

  // A REAPER with Harbour open that behaves as `behaviour` at the next command.
  void start(const std::string& behaviour) {
    if (stub) stub->stop();
    fs::remove(state.bridge_dir / "status.json");
    fs::path control = dir / "stub" / std::to_string(++runs);
    auto options = test::with_project(harbour.string());
    options.startup = startup;
    options.tracks = {"Drums"};
    stub = std::make_unique<test::StubReaper>(control, options);
    test::write_file(control / "behaviour", behaviour);
    auto until = std::chrono::steady_clock::now() + 15s;
    std::optional<BridgeStatus> status;
    while (!status && std::chrono::steady_clock::now() < until) {
      status = read_fresh_bridge_status(state.bridge_dir, 3s);
      if (!status) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(status) << stub->log();
    state.live->reaper = status;
  }

  fs::path dir;
  AppState state;
  test::RecordingApp app;
  fs::path harbour, lantern, third, kick, bounces, startup;
  std::unique_ptr<test::StubReaper> stub;
  int runs = 0;
};

// What a row's answer claimed.
struct Outcome {
  bool ok = false;
  std::string message;
  std::vector<std::string> files;  // the files the answer names as made
};

Outcome from(const BridgeResult& r) {
  Outcome out{r.ok, r.message, {}};
  if (r.path) out.files.push_back(*r.path);
  return out;
}

struct Action {
  std::string name;
  std::chrono::milliseconds bound;  // the wait the action is given
  std::function<Outcome(Studio&)> run;
  // The line in the stand-in's record that shows REAPER did it.
  std::function<std::string(Studio&)> effect;
};

std::vector<Action> actions() {
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  return {
      {"save", kWait,
       [](Studio& s) { return from(run_reaper_action(s.app, s.harbour.string(), "save", {}, kWait)); },
       [=](Studio& s) { return quoted("save") + " " + quoted(s.harbour.string()); }},
      {"save_version", kWait,
       [](Studio& s) {
         return from(
             run_reaper_action(s.app, s.harbour.string(), "save_version", {{"note", "louder"}}, kWait));
       },
       [=](Studio&) { return quoted("saved"); }},
      {"add_marker", kWait,
       [](Studio& s) {
         return from(run_reaper_action(s.app, s.harbour.string(), "add_marker", {{"name", "Chorus"}}, kWait));
       },
       [=](Studio&) { return quoted("marker") + " " + quoted("Chorus"); }},
      {"insert_media", kWait,
       [](Studio& s) {
         return from(run_reaper_action(s.app, s.harbour.string(), "insert_media", {{"path", s.kick.string()}},
                                       kWait));
       },
       [=](Studio& s) { return quoted("insert") + " " + quoted(s.kick.string()); }},
      // The stand-in writes a real three-second WAV, which takes a while on a busy machine.
      {"render", kRenderWait,
       [](Studio& s) {
         Outcome out;
         out.files =
             reaper_render(s.state.bridge_dir, s.harbour.string(), s.bounces,
                           "Harbour mix " + std::to_string(s.runs), false, reaper_wait(s.state, kRenderWait));
         out.ok = true;
         return out;
       },
       [=](Studio&) { return quoted("command") + " " + quoted("42230"); }},
      {"open_session", kWait,
       [](Studio& s) {
         auto opened = open_in_running_reaper(s.state, s.lantern.string(), kWait);
         return Outcome{opened.how == ReaperOpen::opened, opened.message, {}};
       },
       [=](Studio& s) { return quoted("open") + " " + quoted(s.lantern.string()); }},
      {"drop", std::chrono::milliseconds(6000),
       [](Studio& s) {
         auto records = drop_on_assistant(s.app, {s.kick.string()}, s.harbour.string());
         return Outcome{records.at(0).on_track, records.at(0).message, {}};
       },
       [=](Studio& s) { return quoted("insert") + " " + quoted(s.kick.string()); }},
  };
}

struct Behaviour {
  std::string name;
  // The sentence the answer must hold, for the action; empty: any refusal.
  std::function<std::string(const Studio&, const std::string&)> says;
};

// One action per test, so the suite runs the actions side by side.
class ReaperLiveTable : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaperLiveTable, NoAnswerClaimsWhatREAPERDidntDo) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  test::TempDir dir;
  Studio studio(dir.path());
  auto no_claim = [](const Studio&, const std::string&) { return std::string(); };
  const std::vector<Behaviour> behaviours = {
      {"do", no_claim},
      {"fake", no_claim},
      {"hang",
       [](const Studio&, const std::string& action) {
         return std::string(action == "open_session" ? kOpeningInReaper : kBridgeTookNoAnswer);
       }},
      {"die", [](const Studio&, const std::string&) { return std::string(kBridgeDawClosed); }},
      {"garbage", [](const Studio&, const std::string&) { return std::string(kBridgeUnreadable); }},
      {"unchecked", [](const Studio&, const std::string&) { return std::string(kReaperOldBridge); }},
      {"elsewhere",
       [](const Studio&, const std::string& action) {
         return action == "save_version" || action == "render" ? std::string("/etc/hostname") : std::string();
       }},
      {"switch:THIRD",
       [](const Studio& s, const std::string& action) {
         return action == "open_session" ? std::string()
                                         : other_session_open_message("REAPER", s.third, s.harbour);
       }},
  };
  const Action action = actions().at(GetParam());
  {
    for (const auto& behaviour : behaviours) {
      std::string how = behaviour.name == "switch:THIRD" ? "switch:" + studio.third.string() : behaviour.name;
      SCOPED_TRACE(action.name + " / " + behaviour.name);
      studio.start(how);
      auto before_harbour = listing(studio.harbour.parent_path());
      auto before_lantern = listing(studio.lantern.parent_path());
      auto before_third = listing(studio.third.parent_path());

      auto started = std::chrono::steady_clock::now();
      Outcome outcome;
      try {
        outcome = action.run(studio);
      } catch (const std::exception& e) {
        outcome = Outcome{false, e.what(), {}};
      }
      auto took = std::chrono::steady_clock::now() - started;
      studio.stub->stop();
      std::string record = studio.stub->log();

      // Every wait ends within its bound; REAPER's end or an unreadable answer ends it before the
      // time-out.
      EXPECT_LT(took, action.bound + 2s) << outcome.message;
      if (behaviour.name == "die" || behaviour.name == "garbage") {
        EXPECT_LT(took, action.bound) << outcome.message;
      }

      bool should =
          behaviour.name == "do" ||
          (behaviour.name == "elsewhere" && action.name != "save_version" && action.name != "render") ||
          (behaviour.name == "switch:THIRD" && action.name == "open_session");
      EXPECT_EQ(outcome.ok, should) << outcome.message << "\n" << record;
      std::string says = behaviour.says(studio, action.name);
      if (!says.empty()) {
        EXPECT_NE(outcome.message.find(says), std::string::npos) << outcome.message;
      }

      // An answer of success is backed by REAPER's own record and by the disk.
      std::string effect = action.effect(studio);
      if (outcome.ok) {
        EXPECT_NE(record.find(effect), std::string::npos) << record;
        for (const auto& file : outcome.files) {
          fs::path made(file);
          EXPECT_TRUE(fs::is_regular_file(made)) << file;
          EXPECT_TRUE(made.parent_path() == studio.harbour.parent_path() ||
                      made.parent_path() == studio.bounces)
              << file;
        }
      } else {
        EXPECT_TRUE(outcome.files.empty());
        EXPECT_FALSE(outcome.message.empty());
      }
      // A version's note is kept only with a version confirmed.
      auto written = changed(before_harbour, listing(studio.harbour.parent_path()));
      for (const auto& file : written) {
        if (file.find("_v") == std::string::npos) continue;
        bool claimed = std::find(outcome.files.begin(), outcome.files.end(), file) != outcome.files.end();
        EXPECT_EQ(notes_for_sessions(studio.state.db, {file}).size(), claimed ? 1u : 0u) << file;
      }
      // Nothing is written under another project's name, nor anything at all while REAPER had
      // another project open than the one meant.
      EXPECT_TRUE(changed(before_lantern, listing(studio.lantern.parent_path())).empty());
      EXPECT_TRUE(changed(before_third, listing(studio.third.parent_path())).empty());
      if (behaviour.name == "switch:THIRD" && action.name != "open_session") {
        EXPECT_TRUE(written.empty()) << written.front();
        EXPECT_EQ(record.find(effect), std::string::npos) << record;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAction, ReaperLiveTable, ::testing::Range<size_t>(0, 7),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return actions().at(info.param).name;
                         });

TEST(ReaperLiveRouting, TheRoutingActsOnTheSessionNamedAndChecksAFileBeforeAnyDawIsAsked) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  test::TempDir dir;
  Studio studio(dir.path());
  studio.start("do");
  // REAPER has Harbour open; the panel meant Lantern.
  auto refused =
      run_live_action(studio.app, "add_marker", {{"name", "Verse"}, {"session", studio.lantern.string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "REAPER has Harbour open now, not Lantern.");
  // A folder never reaches REAPER.
  EXPECT_EQ(message_of([&] {
              run_live_action(studio.app, "insert_media",
                              {{"path", studio.bounces.string()}, {"session", studio.harbour.string()}});
            }),
            "That's a folder, not a file");
  auto marked =
      run_live_action(studio.app, "add_marker", {{"name", "Verse"}, {"session", studio.harbour.string()}});
  EXPECT_TRUE(marked.ok) << marked.message;
  EXPECT_EQ(marked.message, "Marker added.");
  // A drop on the panel showing Lantern files nothing onto Harbour's tracks.
  auto dropped = drop_on_assistant(studio.app, {studio.kick.string()}, studio.lantern.string());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_FALSE(dropped[0].on_track);
  EXPECT_NE(dropped[0].message.find("REAPER has Harbour open now, not Lantern."), std::string::npos)
      << dropped[0].message;
  studio.stub->stop();
  std::string record = studio.stub->log();
  EXPECT_EQ(record.find("\"insert\""), std::string::npos) << record;
  EXPECT_EQ(record.find("\"marker\""), record.rfind("\"marker\"")) << record;
}

constexpr const char* kProjectId = "66666666-6666-4666-8666-666666666666";

TEST(ReaperLiveRouting, ARenderWaitEndsOnCancelOnQuitAndWhenREAPERDies) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  test::TempDir dir;
  Studio studio(dir.path());
  ProjectMeta meta;
  meta.id = kProjectId;
  meta.name = "Harbour";
  meta.sessions_folder = "";
  meta.created_at = "2025-01-01T00:00:00+00:00";
  upsert_project(studio.state.db, studio.harbour.parent_path().string(), meta, 1);

  struct Case {
    std::string name;
    std::string behaviour;
    std::function<void(AppState&)> meanwhile;  // done while REAPER renders
    std::string message;
  };
  auto cancel = [](AppState& state) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(state.delivery_mutex);
        if (state.delivery_stop) {
          state.delivery_stop->store(true);
          return;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  };
  const std::vector<Case> cases = {
      {"cancelled from the screen", "hang", cancel,
       "Stopped waiting for REAPER's render; REAPER may still finish it in the Bounces folder."},
      {"the program quits", "hang",
       [](AppState& state) {
         std::this_thread::sleep_for(300ms);
         state.quitting.store(true);
       },
       "Vellora is quitting, so it stopped waiting for REAPER."},
      {"REAPER dies", "die", [](AppState&) {}, kBridgeDawClosed},
      {"REAPER answers garbage", "garbage", [](AppState&) {}, kBridgeUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    studio.state.quitting.store(false);
    studio.start(c.behaviour);
    std::thread side([&] { c.meanwhile(studio.state); });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(message_of([&] { deliver_render(studio.app, kProjectId, false); }), c.message);
    // Seconds, not the four hours a render may take; the stand-in's own render takes some of them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    side.join();
    EXPECT_EQ(studio.state.busy.load(), 0u);
    std::lock_guard lock(studio.state.delivery_mutex);
    EXPECT_FALSE(studio.state.delivery_stop);
  }
}

}  // namespace
}  // namespace vellora
