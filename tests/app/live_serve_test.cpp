// Following a running REAPER through serve mode: the bridge installed by the program, the real
// bridge script under lua5.4 in our stand-in for REAPER, and a process named like REAPER.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/reaper_bridge_serve.h"
#include "support/tools.h"

// Each step here works on what the one before it left behind, so the order is fixed. Serve mode
// starts first, then the named process and the stub REAPER, and "live-changed" events show when
// the program has noticed both. The alternate session is opened, saved as a version, rendered to a
// mix, and that mix becomes the source of a delivery. Commands go through invoke and are checked
// by status and body, while changes REAPER causes are awaited as events.
extern char** environ;

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProjectId = "44444444-4444-4444-8444-444444444444";

TEST(LiveServe, ReaperIsFollowedOpenedSavedAndRendersForADelivery) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  ReaperBridgeServe s(kProjectId, {"Night Drive.rpp", "Night Drive alt.rpp"});
  const TempDir& home = s.home;
  const fs::path& project = s.project;
  const fs::path& sessions = s.sessions;
  const fs::path& data = s.data;
  s.start();
  ServeProcess& app = *s.app;
  auto& events = s.events;
  auto& installed = s.installed;
  EXPECT_EQ(installed["bridgeDir"], (data / "bridge" / "reaper").string());

  // A process named like REAPER, and the bridge script running in our REAPER stand-in.
  fs::create_directories(home / "bin");
  // The copy's file name becomes the process name, and the running list is built from such names.
  fs::copy_file("/bin/sleep", home / "bin" / "reaper");
  std::string sleeper = (home / "bin" / "reaper").string();
  // The list must end in a null pointer. The process sleeps for 120 seconds, well beyond the waits
  // below, and is killed at the end.
  std::vector<char*> argv = {sleeper.data(), const_cast<char*>("120"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, sleeper.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  auto options = s.reaper_options(sessions / "Night Drive.rpp");
  options.tracks = {"Drums", "Bass"};
  StubReaper reaper(home / "stub", options);

  bool followed = false;
  // An early event may carry the process without the bridge's project, or the reverse, so events
  // are read until one has both. With a one-second wait in each of 40 rounds this gives up after
  // about 40 seconds.
  for (int i = 0; i < 40 && !followed; ++i) {
    auto live = events->wait_for("live-changed", 1s);
    if (!live) continue;
    const auto& running = (*live)["running"];
    followed = !(*live)["reaper"].is_null() && !(*live)["reaper"]["project"].is_null() &&
               std::find(running.begin(), running.end(), "reaper") != running.end();
  }
  ASSERT_TRUE(followed) << reaper.log();
  bool listed = false;
  for (const auto& entry : app.invoke("daw_catalog").json()) {
    if (entry["info"]["key"] == "reaper") listed = entry["running"].get<bool>();
  }
  EXPECT_TRUE(listed);
  auto info = app.invoke("reaper_bridge_info").json();
  EXPECT_TRUE(info["installed"].get<bool>());
  EXPECT_TRUE(info["connected"].get<bool>());

  // Opening the alternate session makes it the current project, which is why the saved version and
  // the mix below carry "alt" in their names.
  auto opened = app.invoke("open_session", {{"path", (sessions / "Night Drive alt.rpp").string()}});
  EXPECT_EQ(opened.json(), "Opened in REAPER") << opened.body;

  auto saved =
      app.invoke("reaper_action", {{"action", "save_version"}, {"args", {{"note", "brighter chorus"}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  json answer = saved.json();
  EXPECT_EQ(answer["message"], "Saved Night Drive alt_v001");
  fs::path version = sessions / "Night Drive alt_v001.rpp";
  EXPECT_EQ(answer["path"], version.string());
  EXPECT_TRUE(fs::is_regular_file(version));
  // The note passed to save_version is stored against the new version's path, not against the
  // session it was saved from.
  auto notes = app.invoke("session_notes", {{"paths", json::array({version.string()})}}).json();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["body"], "brighter chorus");
  // An argument called "action" would collide with the action's own name, so it is refused before
  // "ping" can turn into "render".
  auto refused = app.invoke("reaper_action", {{"action", "ping"}, {"args", {{"action", "render"}}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), "bad argument name action");

  // The status thread sees the saved version open before the render is asked for.
  for (int i = 0; i < 40; ++i) {
    auto live = events->wait_for("live-changed", 1s);
    if (live && !(*live)["reaper"].is_null() && !(*live)["reaper"]["project"].is_null() &&
        (*live)["reaper"]["project"]["path"] == version.string())
      break;
  }
  auto rendered = app.invoke("deliver_render", {{"projectId", kProjectId}, {"stems", false}});
  ASSERT_EQ(rendered.status, 200) << rendered.body << reaper.log();
  json files = rendered.json();
  ASSERT_EQ(files.size(), 1u);
  fs::path mix = files[0].get<std::string>();
  EXPECT_EQ(mix.parent_path(), project / "Bounces");
  // rfind with position 0 matches only at the start, so this is a prefix test. The mix name drops
  // the "_v001" suffix, and whatever follows "mix " is left open.
  EXPECT_EQ(mix.filename().string().rfind("Night Drive alt mix ", 0), 0u) << mix;
  EXPECT_TRUE(fs::is_regular_file(mix));

  json spec = {
      {"id", ""},
      {"name", "Masters"},
      {"items", json::array({{{"label", "WAV"}, {"format", "wav"}, {"sampleRate", 48000}, {"bits", 24}}})},
      {"zip", false}};
  auto spec_saved = app.invoke("deliver_save_spec", {{"spec", spec}});
  ASSERT_EQ(spec_saved.status, 200) << spec_saved.body;
  json source = {
      {"path", mix.string()}, {"kind", "mix"}, {"title", "Night Drive"}, {"number", "01"}, {"stem", nullptr}};
  // The run refers to the spec by the id the save returned, so the spec has to be saved first.
  auto delivered = app.invoke(
      "deliver_run",
      {{"projectId", kProjectId}, {"specId", spec_saved.json()["id"]}, {"sources", json::array({source})}});
  ASSERT_EQ(delivered.status, 200) << delivered.body;
  EXPECT_FALSE(delivered.json()["files"].empty());

  reaper.stop();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace vellora::test
