// Live actions and drops on the assistant: the REAPER route through the real bridge script
// under lua5.4 in our REAPER stand-in, the Pro Tools route against the fake scripting server,
// and the choice of the DAW for everything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "app/commands/live.h"
#include "app/live/connections.h"
#include "app/live/live_state.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/connect/protools/protools_protocol.h"
#include "core/connect/reaper/reaper_bridge.h"
#include "core/library/notes.h"
#include "core/records/folder_meta.h"
#include "support/fake_audacity.h"
#include "support/fake_ptsl_server.h"
#include "support/message_of.h"
#include "support/reaper_stub.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::answer;
using test::FakePtslServer;
using test::message_of;

struct Fixture {
  explicit Fixture(const std::string& ptsl_address = "127.0.0.1:1")
      : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), ptsl_address), app(state) {
    state.ptsl.lock()->timings.poll_interval = 5ms;
    ProjectMeta meta;
    meta.id = "22222222-2222-4222-8222-222222222222";
    meta.name = "Album";
    meta.client = "Acme";
    meta.sessions_folder = "Sessions";
    meta.units = {{"01", "Night Drive", "Mixing", "01 Night Drive"}};
    meta.created_at = "2025-01-01T00:00:00+00:00";
    write_project_meta(project, meta);
  }
  void live(const std::function<void(LiveState&)>& set) {
    std::lock_guard lock(state.live_mutex);
    set(*state.live);
  }
  std::vector<Note> notes(const std::string& path) { return notes_for_sessions(state.db, {path}); }
  test::TempDir dir;
  AppState state;
  test::RecordingApp app;
  fs::path project = dir / "Album";
  fs::path sessions = project / "Sessions" / "01 Night Drive";
};

// A REAPER resource folder with the bridge installed, and REAPER running on it.
struct Reaper {
  Reaper(const fs::path& dir, AppState& state, test::StubReaperOptions options) {
    fs::create_directories(dir / "REAPER" / "Scripts");
    options.startup = install_reaper_bridge_files(dir / "REAPER", state.bridge_dir).startup_path;
    stub = std::make_unique<test::StubReaper>(dir / "stub", options);
    auto until = std::chrono::steady_clock::now() + 15s;
    while (!status && std::chrono::steady_clock::now() < until) {
      status = read_fresh_bridge_status(state.bridge_dir, 3s);
      if (!status) std::this_thread::sleep_for(50ms);
    }
  }
  std::optional<BridgeStatus> status;
  std::unique_ptr<test::StubReaper> stub;
};

void make_wav(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::string command = "sox -n -r 48000 -c 2 -b 24 '" + path.string() + "' synth 0.2 sine 440";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(LiveAction, TheDawIsChosenFromTheBridgesThenTheConnections) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  FakePtslServer server;
  Fixture f(server.address());
  fs::path song = f.sessions / "Night Drive.rpp";
  test::write_file(song, "<REAPER_PROJECT\n>\n");

  // Nothing open anywhere and nothing connected.
  f.live([](LiveState& s) { s.running = {"reaper"}; });
  EXPECT_EQ(message_of([&] { run_live_action(f.app, "save", {}); }), kNoDawConnected);

  // The active session's DAW among the connected ones, else the first connected one.
  auto entry = [](std::string daw, std::string path, bool confident) {
    LiveDaw d;
    d.daw = std::move(daw);
    d.path = std::move(path);
    d.confident = confident;
    return d;
  };
  struct Case {
    std::vector<LiveDaw> connected;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{entry("resolve", "", false), entry("audacity", (f.dir / "Take.aup3").string(), true)}, "audacity"},
      {{entry("ardour", "", false), entry("audacity", "", false)}, "ardour"},
  };
  for (const auto& c : cases) {
    f.live([&](LiveState& s) {
      s.running = {};
      s.connected = c.connected;
    });
    // A refusal comes back as an answer, a failure as an error: either names the DAW chosen.
    LiveActionResult result;
    std::string message = message_of([&] { result = run_live_action(f.app, "save", {}); });
    message = to_lower(message.empty() ? result.message : message);
    EXPECT_NE(message.find(c.target), std::string::npos) << message;
  }

  // REAPER with a project open wins over Pro Tools with a session.
  Reaper reaper(f.dir.path(), f.state, test::with_project(song.string()));
  ASSERT_TRUE(reaper.status);
  f.live([&](LiveState& s) {
    s.reaper = reaper.status;
    s.protools = ProToolsState{"Other", "/pt/Other.ptx", false, false, std::nullopt};
  });
  auto saved = run_live_action(f.app, "save_version", {{"note", "tighter drums"}});
  ASSERT_TRUE(saved.ok) << saved.message;
  fs::path version = f.sessions / "Night Drive_v001.rpp";
  EXPECT_EQ(saved.path, version.string());
  EXPECT_EQ(saved.message, "Saved Night Drive_v001");
  EXPECT_TRUE(fs::is_regular_file(version));
  ASSERT_EQ(f.notes(version.string()).size(), 1u);
  EXPECT_EQ(f.notes(version.string())[0].body, "tighter drums");
  EXPECT_TRUE(get_session(f.state.db, version.string()));
  // The panel names the session it shows, which is now the version just saved.
  EXPECT_EQ(run_live_action(f.app, "add_marker", {{"name", "Chorus"}, {"session", version.string()}}).message,
            "Marker added.");
  EXPECT_TRUE(server.requests().empty());
  reaper.stub->stop();
  EXPECT_NE(reaper.stub->log().find("\"marker\" \"Chorus\""), std::string::npos) << reaper.stub->log();
}

TEST(LiveAction, AudacityActsOnlyOnAProjectItConfirmed) {
  Fixture f;
  // Audacity's recent list names a version of Night Drive, but its window doesn't: an untitled
  // project, or another one, is open there.
  const fs::path listed = f.sessions / "Night Drive_v003.aup3";
  test::write_file(listed, "");
  LiveDaw audacity;
  audacity.daw = "audacity";
  audacity.name = "Night Drive_v003";
  audacity.path = listed.string();
  audacity.actions = {"save", "add_marker", "insert_media"};
  f.live([&](LiveState& s) {
    s.running = {"audacity"};
    s.connected = {audacity};
  });
  // What Audacity has in front as the action runs: a project never saved.
  audacity::AudacityFront front;
  front.kind = audacity::AudacityFront::Kind::unsaved;
  f.state.connections->audacity_front = [&] { return front; };
  for (const char* action : {"save", "save_version"}) {
    // Named by nobody, the action goes to Audacity, which reads what it has in front.
    const auto refused = run_live_action(f.app, action, {{"note", "mix notes for Other Song"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Save the project once in Audacity first.") << action;
  }
  EXPECT_FALSE(fs::exists(f.sessions / "Night Drive_v004.aup3"));
  const fs::path kick = f.dir / "Kick.wav";
  test::write_file(kick, "");
  EXPECT_EQ(message_of([&] { drop_on_assistant(f.app, {kick.string()}); }),
            "Vellora can't tell which project is open in Audacity. Save it once, then drop the files again.");
  EXPECT_FALSE(fs::exists(f.project / "Media"));

  // Vellora has just had Audacity make that version itself; the monitor hasn't looked again yet.
  test::TempDir pipes;
  const auto paths = test::make_pipes(pipes);
  test::FakeAudacity fake(paths, [](const std::string& command) -> std::string {
    const std::string key = "SaveProject2: Filename=\"";
    if (command.rfind(key, 0) == 0) {
      test::write_file(command.substr(key.size(), command.find('"', key.size()) - key.size()), "saved");
    }
    return "BatchCommand finished: OK\n\n";
  });
  {
    std::lock_guard lock(f.state.connections_mutex);
    f.state.connections->audacity_pipe = audacity::open_audacity_pipe(paths);
    remember_audacity_save(f.state.connections->audacity_saved, listed, "");
    front = {audacity::AudacityFront::Kind::project, listed, {}, "Night Drive_v003"};
  }
  auto saved = run_live_action(f.app, "save_version", {{"note", "louder"}, {"session", listed.string()}});
  const fs::path next = f.sessions / "Night Drive_v004.aup3";
  EXPECT_EQ(saved.message, "Saved v004");
  EXPECT_EQ(saved.path, next.string());
  EXPECT_TRUE(fs::is_regular_file(next));
  ASSERT_EQ(f.notes(next.string()).size(), 1u);
  EXPECT_EQ(f.notes(next.string())[0].body, "louder");
}

TEST(DropOnAssistant, FilesIntoTheProjectAndOntoTracksInReaper) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  Fixture f;
  fs::path song = f.sessions / "Night Drive.rpp";
  test::write_file(song, "<REAPER_PROJECT\n>\n");
  fs::path kick = f.dir / "Downloads" / "Kick.wav";
  fs::path snare = f.dir / "Downloads" / "Snare.wav";
  make_wav(kick);
  make_wav(snare);
  make_wav(f.project / "Media" / "Kick.wav");  // the name is taken in the project
  fs::path inside = f.project / "Media" / "Pad.wav";
  make_wav(inside);

  // Without an active session, or with one the system isn't sure of, nothing happens.
  EXPECT_EQ(message_of([&] { drop_on_assistant(f.app, {kick.string()}); }), kOpenASessionFirst);
  f.live([&](LiveState& s) {
    s.running = {"reaper"};
    s.ui_focus = UiFocus{std::nullopt, song.string()};
  });
  EXPECT_EQ(message_of([&] { drop_on_assistant(f.app, {kick.string()}); }),
            "Vellora can't tell which project is open in REAPER. Save it once, then drop the files again.");
  EXPECT_TRUE(f.app.events().empty());

  Reaper reaper(f.dir.path(), f.state, test::with_project(song.string()));
  ASSERT_TRUE(reaper.status);
  f.live([&](LiveState& s) { s.reaper = reaper.status; });
  auto records = drop_on_assistant(f.app, {kick.string(), snare.string(), (f.dir / "Downloads").string(),
                                           (f.dir / "Gone.wav").string(), inside.string()});
  ASSERT_EQ(records.size(), 5u);
  fs::path media = f.project / "Media";
  EXPECT_EQ(records[0].copied_to, (media / "Kick (2).wav").string());
  EXPECT_EQ(records[0].message, "Filed in Media; on a new track in REAPER");
  EXPECT_TRUE(records[0].on_track);
  EXPECT_EQ(records[1].copied_to, (media / "Snare.wav").string());
  EXPECT_TRUE(records[1].on_track);
  EXPECT_EQ(records[2].message, "Folders can't be filed here; drop the files inside it");
  EXPECT_FALSE(records[2].on_track);
  EXPECT_EQ(records[3].message.rfind("Not filed: ", 0), 0u) << records[3].message;
  EXPECT_FALSE(records[3].on_track);
  // A file the project already holds goes onto a track as it is, without a second copy.
  EXPECT_EQ(records[4].copied_to, std::nullopt);
  EXPECT_EQ(records[4].message, "Already in the project, in Media; on a new track in REAPER");
  EXPECT_FALSE(fs::exists(media / "Pad (2).wav"));
  EXPECT_TRUE(fs::is_regular_file(media / "Snare.wav"));
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"index-changed"});

  // A session outside every project: nothing is filed, the dropped file goes onto a track.
  fs::path loose = f.dir / "Loose.rpp";
  test::write_file(loose, "<REAPER_PROJECT\n>\n");
  auto opened = bridge_send_command(f.state.bridge_dir, "open_project", {{"path", loose.string()}}, 10s);
  ASSERT_TRUE(opened.ok) << opened.message;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    auto now = read_fresh_bridge_status(f.state.bridge_dir, 3s);
    if (now && now->project && now->project->path == loose.string()) break;
    std::this_thread::sleep_for(50ms);
  }
  records = drop_on_assistant(f.app, {snare.string()});
  EXPECT_EQ(records[0].message,
            "Not filed: this session isn't in a Vellora project; on a new track in REAPER");
  EXPECT_EQ(records[0].copied_to, std::nullopt);
  EXPECT_TRUE(drop_on_assistant(f.app, {}).empty());
  EXPECT_EQ(f.app.events().size(), 3u);

  reaper.stub->stop();
  std::string log = reaper.stub->log();
  for (const auto& placed : {media / "Kick (2).wav", media / "Snare.wav", inside, snare}) {
    EXPECT_NE(log.find("\"insert\" \"" + placed.string() + "\""), std::string::npos) << placed << log;
  }
  EXPECT_EQ(log.find("Gone.wav"), std::string::npos);
}

TEST(DropOnAssistant, ProToolsImportsEachFileAndOtherDawsOnlyFile) {
  FakePtslServer server;
  Fixture f(server.address());
  fs::path kick = f.dir / "Kick.wav";
  make_wav(kick);
  f.live([&](LiveState& s) {
    s.running = {"pro-tools"};
    s.protools = ProToolsState{"Song", path_text(f.sessions / "Song.ptx"), false, false, 48000};
  });
  test::write_file(f.sessions / "Song.ptx", "");
  server.play(test::FakeSession{path_text(f.sessions / "Song.ptx"), {}, {}});
  auto records = drop_on_assistant(f.app, {kick.string()});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Filed in Media; on a new track in Pro Tools");
  EXPECT_TRUE(records[0].on_track);
  const auto imports = server.requests();
  const auto import =
      std::find_if(imports.begin(), imports.end(), [](const auto& r) { return r.command == 2; });
  ASSERT_NE(import, imports.end());
  EXPECT_NE(import->body.find(*records[0].copied_to), std::string::npos);

  server.script(2, {answer(4, "", R"({"errors":[{"command_error_message":"Import failed"}]})")});
  records = drop_on_assistant(f.app, {kick.string()});
  EXPECT_EQ(records[0].message, "Filed in Media; Pro Tools: Import failed");
  EXPECT_FALSE(records[0].on_track);

  // A session in a DAW reached some other way: the file is only filed.
  fs::path set = f.sessions / "Night Drive.als";
  f.live([&](LiveState& s) {
    s.protools.reset();
    s.running = {};
    LiveDaw live;
    live.daw = "ableton";
    live.path = set.string();
    live.confident = true;
    s.connected = {live};
  });
  records = drop_on_assistant(f.app, {kick.string()});
  EXPECT_EQ(records[0].message, "Filed in Media");
  EXPECT_FALSE(records[0].on_track);

  // A Live set not matched with certainty while Audacity runs: the refusal names Live.
  f.live([&](LiveState& s) {
    s.running = {"audacity"};
    s.connected[0].confident = false;
  });
  EXPECT_EQ(message_of([&] { drop_on_assistant(f.app, {kick.string()}); }),
            "Vellora can't tell which project is open in Ableton Live. Save it once, then drop the files "
            "again.");
}

}  // namespace
}  // namespace vellora
