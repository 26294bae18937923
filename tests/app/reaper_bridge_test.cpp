// The REAPER bridge end to end: the installed Lua script runs for real under lua5.4 inside our
// stand-in for REAPER's scripting interface, and the program and the script exchange real files
// in a temporary bridge folder.
#include "core/connect/reaper/reaper_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "app/live/live_state.h"
#include "app/live/open_session.h"
#include "app/live/reaper_actions.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/connect/bridge.h"
#include "core/library/notes.h"
#include "support/message_of.h"
#include "support/reaper_stub.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::message_of;
using test::StubReaper;
using test::StubReaperOptions;

// A REAPER resource folder with the bridge installed for `bridge`, and REAPER running on it.
struct Reaper {
  Reaper(const fs::path& dir, const fs::path& bridge_dir, StubReaperOptions options) : bridge(bridge_dir) {
    fs::create_directories(dir / "REAPER" / "Scripts");
    auto files = install_reaper_bridge_files(dir / "REAPER", bridge_dir);
    options.startup = files.startup_path;
    stub = std::make_unique<StubReaper>(dir / "stub", options);
  }
  // The status once the script wrote one.
  std::optional<BridgeStatus> status(std::chrono::milliseconds deadline = 15s) {
    // Polls every 50 ms until a status can be read. Callers assert on the result before using it,
    // since a script that never started ends in an empty optional, not an exception.
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (auto s = read_fresh_bridge_status(bridge, 3s)) return s;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // Talks to the script directly, without the checks of run_reaper_action, so a test can see what
  // the script itself accepts and refuses.
  BridgeResult send(std::string_view action, const BridgeArgs& args = {}) {
    return bridge_send_command(bridge, action, args, 15s);
  }
  fs::path bridge;
  std::unique_ptr<StubReaper> stub;
};

// Without lua5.4 a test fails in SetUp and its body never runs. The folder belongs to the fixture,
// so it outlives every Reaper declared inside a test body.
class ReaperBridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::installed({"lua5.4"})); }
  test::TempDir dir;
};

TEST_F(ReaperBridge, StatusActionsAndEscapingRoundTrip) {
  fs::path project = dir / "Song" / "Mix.rpp";
  test::write_file(project, "<REAPER_PROJECT\n>\n");
  auto options = test::with_project(project.string());
  options.tracks = {"Drums", "Bass"};
  options.loads = 2;
  Reaper reaper(dir.path(), dir / "bridge", options);
  auto status = reaper.status();
  ASSERT_TRUE(status) << reaper.stub->log();
  EXPECT_EQ(status->bridge, "2");
  ASSERT_TRUE(status->project);
  EXPECT_EQ(status->project->name, "Mix.rpp");
  EXPECT_EQ(status->project->path, project.string());
  EXPECT_EQ(status->project->tracks, 2u);
  EXPECT_EQ(status->project->tempo, 120.0);
  EXPECT_EQ(status->project->sample_rate, 48000.0);
  EXPECT_EQ(status->project->cursor, 12.5);

  EXPECT_EQ(reaper.send("ping").message, "pong");
  // A line feed, and a backslash before an "n", arrive as they were; a carriage return is lost.
  fs::path odd = dir / "take\n2 \\n.wav";
  test::write_file(odd, "RIFF");
  // The name holds a real line feed and, later, the two characters backslash and "n". Unescaping
  // must not turn the second into a line feed too. The file on disk has no carriage return at its
  // end, so the import only works if that character is dropped on the way.
  auto inserted = reaper.send("insert_media", {{"path", odd.string() + "\r"}});
  EXPECT_TRUE(inserted.ok) << inserted.message;
  EXPECT_EQ(inserted.message, "Added to a new track.");
  EXPECT_EQ(reaper.send("insert_media", {{"path", (dir / "missing.wav").string()}}).message,
            "REAPER could not import that file.");
  EXPECT_EQ(reaper.send("nosuch").message, "Unknown action nosuch");
  auto marker = reaper.send("add_marker", {{"name", ""}});
  EXPECT_EQ(marker.message, "Marker added.");
  EXPECT_EQ(reaper.send("open_project").message, "No project given.");

  // Status reads while the script rewrites it every half second: the file is never missing.
  for (int i = 0; i < 60; ++i) {
    // 60 reads, 25 ms apart, cover about 1.5 seconds and so about three rewrites by the script. A
    // rewrite that removed the file before putting the new one in place could be caught here.
    ASSERT_TRUE(fs::exists(reaper.bridge / "status.json")) << "read " << i;
    std::this_thread::sleep_for(25ms);
  }
  reaper.stub->stop();
  // The script leaves a last status behind when REAPER ends. It is still readable, but marked as
  // stopped and without a project, so a reader must look at `stopped` as well as at whether there
  // is a status.
  auto last = read_fresh_bridge_status(reaper.bridge, 3s);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->stopped);
  EXPECT_FALSE(last->project);
  std::string log = reaper.stub->log();
  // The startup hook ran twice; only the first load started a bridge.
  EXPECT_EQ(log.find("\"atexit\""), log.rfind("\"atexit\"")) << log;
  // An empty name stays an empty argument and doesn't stop the marker from being set, at the
  // cursor's position.
  EXPECT_NE(log.find("\"marker\" \"\" \"12.5\""), std::string::npos) << log;
}

TEST_F(ReaperBridge, AProjectNamedInLatin1StaysConnected) {
  // The single byte E9 is an accented letter in Latin-1 but no valid UTF-8 when a slash or a dot
  // follows it. Both the folder and the file carry it, so the name and the path are each put to
  // the test.
  const fs::path project = dir / "Caf\xE9" / "Caf\xE9.rpp";
  test::write_file(project, "<REAPER_PROJECT\n>\n");
  Reaper reaper(dir.path(), dir / "bridge", test::with_project(project.string()));
  auto status = reaper.status();
  ASSERT_TRUE(status) << reaper.stub->log();
  ASSERT_TRUE(status->project);
  EXPECT_EQ(status->project->name, "Caf\uFFFD.rpp");
  // The script's replacement of the bad bytes has to give the same text as path_text, or the path
  // in the status wouldn't match the one the program works out for the same file.
  EXPECT_EQ(status->project->path, path_text(project));
  // Written as UTF-8 by the script itself; the reader's own replacement is for older scripts.
  EXPECT_TRUE(is_valid_utf8(test::read_file(reaper.bridge / "status.json")));
}

TEST_F(ReaperBridge, SaveVersionNamesTheNextVersionAndKeepsTheNote) {
  fs::path folder = dir / "Song";
  // The highest number among the Mix files is 7, from "Mix v7.rpp" with its space and without
  // padding, so the next version is 8, written "_v008". "Other_v20.rpp" has another base name;
  // counting it would give 21.
  for (const char* name : {"Mix.rpp", "mix_v002.RPP", "Mix v7.rpp", "Other_v20.rpp"})
    test::write_file(folder / name, "<REAPER_PROJECT\n>\n");
  auto options = test::with_project((folder / "Mix.rpp").string());
  options.keep_current = true;
  Reaper reaper(dir.path(), dir / "bridge", options);
  ASSERT_TRUE(reaper.status());
  auto saved = reaper.send("save_version", {{"note", "take one\nwith a line"}});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.message, "Saved Mix_v008");
  EXPECT_EQ(saved.version, 8.0);
  EXPECT_EQ(saved.path, (folder / "Mix_v008.rpp").string());
  EXPECT_TRUE(fs::is_regular_file(folder / "Mix_v008.rpp"));
  reaper.stub->stop();
  std::string log = reaper.stub->log();
  // A line feed inside a recorded string shows as a backslash followed by a real line break, as
  // Lua's %q writes it. The key uses the padded number of the file name, while the answer's
  // version is the plain number 8.
  EXPECT_NE(log.find("\"extstate\" \"Vellora\" \"note_v008\" \"take one\\\n"), std::string::npos) << log;
  // REAPER kept the old file current, so the script opened the new one.
  EXPECT_NE(log.find("\"open\" \"noprompt:" + (folder / "Mix_v008.rpp").string() + "\""), std::string::npos)
      << log;

  // A second REAPER gets a bridge folder of its own, so that its status and answers can't mix with
  // those of the first.
  Reaper unsaved(dir / "second", dir / "bridge2", test::with_project(""));
  ASSERT_TRUE(unsaved.status());
  // A project never saved is still reported as a project, with an empty path. Code that wants a
  // file has to check the path, not just that a project is there.
  EXPECT_EQ(unsaved.status()->project->path, "");
  auto refused = unsaved.send("save_version");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Save the project once in REAPER first.");
}

// REAPER connected to a fresh state of the program, the way the live status thread leaves it.
struct ConnectedReaper {
  ConnectedReaper(const fs::path& dir, const StubReaperOptions& options)
      : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1"),
        app(state),
        reaper(dir, state.bridge_dir, options) {
    // A snapshot taken once; nothing in this struct refreshes it. It is empty if no status came in
    // time, so tests that rely on it check it first.
    state.live->reaper = reaper.status();
  }
  // The order of these members matters: `app` refers to `state`, and `reaper` is built from the
  // bridge folder that `state` supplies. In reverse, REAPER is gone before the state is.
  AppState state;
  test::RecordingApp app;
  Reaper reaper;
};

TEST_F(ReaperBridge, ASaveNeedsTheProjectsFileAndSaysSoWhenThereIsNone) {
  ConnectedReaper unsaved(dir / "unsaved", test::with_project(""));
  ASSERT_TRUE(unsaved.state.live->reaper) << unsaved.reaper.stub->log();
  auto refused = run_reaper_action(unsaved.app, "", "save", {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, kReaperSaveOnceFirst);
  // The script refuses too, when the project lost its file after the last status.
  auto direct = unsaved.reaper.send("save");
  EXPECT_FALSE(direct.ok);
  EXPECT_EQ(direct.message, kReaperSaveOnceFirst);
  unsaved.reaper.stub->stop();
  // The closing quote is left out of the search on purpose, so that it finds a "save" record as
  // well as any longer one such as "saved".
  EXPECT_EQ(unsaved.reaper.stub->log().find("\"save"), std::string::npos) << unsaved.reaper.stub->log();

  fs::path project = dir / "Song" / "Mix.rpp";
  test::write_file(project, "<REAPER_PROJECT\n>\n");
  ConnectedReaper saved(dir / "saved", test::with_project(project.string()));
  auto done = run_reaper_action(saved.app, project.string(), "save", {});
  EXPECT_TRUE(done.ok) << done.message;
  EXPECT_EQ(done.message, "Saved.");
  // The file went away under REAPER: a save that writes nothing isn't reported done.
  fs::rename(dir / "Song", dir / "Song moved");
  // The session is still named by its old path, which is what REAPER has open. The request
  // therefore concerns the right project and fails because the file isn't there.
  auto lost = run_reaper_action(saved.app, project.string(), "save", {});
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.message, "REAPER didn't save " + project.string());
}

TEST_F(ReaperBridge, AVersionIsAnsweredAndNotedOnlyWhenItsFileIsThere) {
  struct Case {
    std::string name;
    fs::path project;
    // What happens to the project's folder after REAPER opened it.
    fs::path moved_to;
    // The file the version would have had. It must neither exist nor have a note in the catalogue.
    fs::path version;
    std::string message;
  };
  const fs::path latin1 = dir / "b" / "Caf\xE9" / "Caf\xE9.rpp";
  const std::vector<Case> cases = {
      {"folder renamed away", dir / "a" / "Song" / "Mix.rpp", dir / "a" / "Song (old)",
       dir / "a" / "Song" / "Mix_v001.rpp",
       "REAPER didn't save " + (dir / "a" / "Song" / "Mix_v001.rpp").string()},
      {"name not UTF-8",
       latin1,
       {},
       latin1.parent_path() / "Caf\xE9_v001.rpp",
       "The path of " + path_text(latin1) +
           " isn't valid UTF-8 text, so Vellora couldn't keep track of a new version. Save the project "
           "under another name in REAPER first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(c.project, "<REAPER_PROJECT\n>\n");
    // Two levels up from the project is the case's own folder: for a/Song/Mix.rpp that is "a".
    // Each case so has its own catalogue, bridge folder and REAPER, and nothing carries over from
    // the one before.
    ConnectedReaper connected(c.project.parent_path().parent_path(), test::with_project(c.project.string()));
    ASSERT_TRUE(connected.state.live->reaper) << connected.reaper.stub->log();
    // Renamed only after REAPER reported the project as open, since the case is about a folder
    // that vanishes underneath it. An empty `moved_to` leaves the folder alone.
    if (!c.moved_to.empty()) fs::rename(c.project.parent_path(), c.moved_to);

    auto answer =
        run_reaper_action(connected.app, c.project.string(), "save_version", {{"note", "keep the bass"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.message, c.message);
    EXPECT_FALSE(answer.path);
    EXPECT_TRUE(connected.app.events().empty());
    EXPECT_TRUE(notes_for_sessions(connected.state.db, {path_text(c.version)}).empty());
    EXPECT_FALSE(fs::exists(c.version));
    connected.reaper.stub->stop();
    // No missing file is opened, and the note isn't left in the project for a version not made.
    std::string log = connected.reaper.stub->log();
    EXPECT_EQ(log.find("\"open\""), std::string::npos) << log;
    auto noted = log.find("\"extstate\" \"Vellora\" \"note_v001\" \"keep the bass\"");
    // Both courses are right: the note was never set, or it was set and then blanked. Searching
    // onward from `noted` makes sure the blanking came after the setting.
    if (noted != std::string::npos) {
      EXPECT_NE(log.find("\"extstate\" \"Vellora\" \"note_v001\" \"\"", noted), std::string::npos) << log;
    }
  }
}

TEST_F(ReaperBridge, RendersMixAndStemsAndPutsTheSettingsBack) {
  fs::path project = dir / "Song" / "Highway_v12.rpp";
  test::write_file(project, "<REAPER_PROJECT\n>\n");
  auto options = test::with_project(project.string());
  options.tracks = {"Drums", "Bass", "Keys"};
  // Stems are made from the selected tracks, so selecting all three is what leads to "Rendered 3
  // files" below.
  options.selected = options.tracks;
  Reaper reaper(dir.path(), dir / "bridge", options);
  ASSERT_TRUE(reaper.status());
  fs::path out = dir / "Bounces";
  auto mix = reaper.send(
      "render",
      {{"dir", out.string()}, {"name", "Highway mix"}, {"bits", "24"}, {"rate", "0"}, {"stems", "no"}});
  EXPECT_TRUE(mix.ok) << mix.message;
  EXPECT_EQ(mix.message, "Rendered 1 file");
  EXPECT_EQ(mix.files, (out / "Highway mix.wav").string());
  // The pattern "Highway - $track" gives one file per track, such as "Highway - Bass.wav". The
  // test creates neither the Bounces folder nor Stems inside it.
  auto stems = reaper.send("render", {{"dir", (out / "Stems").string()},
                                      {"name", "Highway"},
                                      {"bits", "24"},
                                      {"rate", "0"},
                                      {"stems", "yes"}});
  EXPECT_EQ(stems.message, "Rendered 3 files");
  EXPECT_TRUE(fs::is_regular_file(out / "Stems" / "Highway - Bass.wav"));
  reaper.stub->stop();
  std::string log = reaper.stub->log();
  // Set for the render: 24-bit WAV, the pattern, the whole project, two channels.
  EXPECT_NE(log.find("RENDER_FORMAT=ZXZhdxgAAQ==;RENDER_PATTERN=Highway - $track;RENDER_SETTINGS=2"),
            std::string::npos)
      << log;

  auto cancelling = test::with_project(project.string());
  cancelling.render = "cancel";
  Reaper cancelled(dir / "c", dir / "bridge-c", cancelling);
  ASSERT_TRUE(cancelled.status());
  // The folder already holds the files of the first REAPER's renders, so the answer has to go by
  // what this render made, not by whether the folder has files in it.
  auto none = cancelled.send("render", {{"dir", out.string()}, {"name", "Again"}, {"stems", "no"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, "REAPER didn't render any files (was the render cancelled?).");
  // No track was selected for this REAPER, unlike the first one.
  auto no_tracks = cancelled.send("render", {{"dir", out.string()}, {"stems", "yes"}});
  EXPECT_EQ(no_tracks.message, "Select the tracks to render as stems in REAPER first.");
  cancelled.stub->stop();
  std::string clog = cancelled.stub->log();
  auto first = clog.find("\"settings\" ");
  auto last = clog.rfind("\"settings\" ");
  // With a single settings record, the comparison below would hold a line against itself and pass
  // whatever happened. If there were none, both positions would be npos and this stops the test
  // before substr throws.
  ASSERT_NE(first, last) << clog;
  EXPECT_EQ(clog.substr(first, clog.find('\n', first) - first),
            clog.substr(last, clog.find('\n', last) - last));
}

TEST_F(ReaperBridge, OpenSessionAndActionsGoThroughTheBridge) {
  fs::path folder = dir / "Song";
  fs::path project = folder / "Mix.rpp";
  fs::path other = folder / "Other.rpp";
  test::write_file(project, "<REAPER_PROJECT\n>\n");
  test::write_file(other, "<REAPER_PROJECT\n>\n");
  AppState state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1");
  test::RecordingApp app(state);
  // No status has been put into the state yet. This kind of refusal is thrown, whereas a save that
  // can't be done comes back as a result with `ok` false.
  EXPECT_EQ(message_of([&] { run_reaper_action(app, "", "ping", {}); }), kReaperNotConnected);

  Reaper reaper(dir.path(), state.bridge_dir, test::with_project(project.string()));
  auto status = reaper.status();
  ASSERT_TRUE(status);
  state.live->reaper = status;

  EXPECT_EQ(open_session(state, other.string()), kOpenedInReaper);
  // The script does know "render", but it can't be reached through this call. "Ping" shows that
  // the case of the letters counts.
  for (std::string action : {"render", "Ping", ""}) {
    EXPECT_EQ(message_of([&] { run_reaper_action(app, "", action, {}); }), "Unknown REAPER action " + action);
  }
  // An argument called "action" is refused even beside a permitted action, so a caller can't name
  // a second one that way.
  EXPECT_EQ(message_of([&] {
              run_reaper_action(app, "", "ping", {{"action", "render"}});
            }),
            "bad argument name action");
  EXPECT_EQ(run_reaper_action(app, "", "ping", {}).message, "pong");
  EXPECT_TRUE(app.events().empty());

  // The status put in by hand named Mix.rpp, but REAPER has opened Other.rpp since, and the
  // version must be made of the project open now. No numbered version of it exists, so it becomes
  // "_v001". The note is stored without the spaces around it.
  auto saved = run_reaper_action(app, other.string(), "save_version", {{"note", "  keep the bass  "}});
  ASSERT_TRUE(saved.ok) << saved.message;
  EXPECT_EQ(saved.path, (folder / "Other_v001.rpp").string());
  EXPECT_EQ(app.events(), std::vector<std::string>{"index-changed"});
  auto notes = notes_for_sessions(state.db, {*saved.path});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, "keep the bass");
  reaper.stub->stop();
  // Recorded without the "noprompt:" prefix that the script uses when it reopens a new version;
  // that prefix tells REAPER not to ask about unsaved changes.
  EXPECT_NE(reaper.stub->log().find("\"open\" \"" + other.string() + "\""), std::string::npos);
}

}  // namespace
}  // namespace vellora
