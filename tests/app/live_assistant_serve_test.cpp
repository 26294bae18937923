// The assistant on a REAPER session through serve mode: the bridge installed by the program,
// the real bridge script under lua5.4 in our stand-in for REAPER. The panel learns which
// session, project and unit are open, saves the next version with a note, and takes two
// dropped WAVs into the project and onto tracks.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/reaper_bridge_serve.h"
#include "support/tools.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Drives one running copy of the program through its commands and checks the JSON that comes back
// at each step. The steps share one project and one REAPER session, so their order counts: the
// WAVs are made, the program starts, the stub REAPER is launched, and the context is polled until
// the bridge reports. Only then do the save, the drop and the focus changes have an open session
// to act on. The stub's log is read last, to show that the files reached REAPER and not just the
// disk.
constexpr const char* kProjectId = "55555555-5555-4555-8555-555555555555";

TEST(LiveAssistantServe, ContextVersionsAndDropsOnAReaperSession) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  ReaperBridgeServe s(kProjectId, {"Night Drive.rpp"}, "Song");
  const TempDir& home = s.home;
  const fs::path& project = s.project;
  const fs::path& sessions = s.sessions;
  fs::path song = sessions / "Night Drive.rpp";
  std::vector<fs::path> drops = {home / "Downloads" / "Kick.wav", home / "Downloads" / "Snare.wav"};
  fs::create_directories(home / "Downloads");
  for (const auto& wav : drops) {
    std::string command = "sox -n -r 48000 -c 2 -b 24 '" + wav.string() + "' synth 0.2 sine 220";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  s.start();
  ServeProcess& app = *s.app;
  auto& events = s.events;
  StubReaper reaper(home / "stub", s.reaper_options(song));

  json context;
  // The bridge reports on its own time, so the context is polled up to 80 times, 250 ms apart,
  // about 20 s of waiting. A non-null active session isn't enough to stop on, since one can also
  // be picked from the catalogue before the bridge is heard.
  for (int i = 0; i < 80; ++i) {
    context = app.invoke("live_context").json();
    if (!context["active"].is_null() && context["active"]["source"] == "reaper-bridge") break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_FALSE(context["active"].is_null()) << context.dump() << reaper.log();
  json active = context["active"];
  EXPECT_EQ(active["path"], song.string());
  EXPECT_EQ(active["confident"], true);
  EXPECT_EQ(active["project"]["id"], kProjectId);
  EXPECT_EQ(active["project"]["path"], project.string());
  EXPECT_EQ(active["unit"]["name"], "Night Drive");
  EXPECT_FALSE(context["reaper"].is_null());

  auto saved = app.invoke("live_action", {{"action", "save_version"}, {"args", {{"note", "wider pads"}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  fs::path version = sessions / "Night Drive_v001.rpp";
  EXPECT_EQ(saved.json(),
            json({{"ok", true}, {"message", "Saved Night Drive_v001"}, {"path", version.string()}}));
  EXPECT_TRUE(fs::is_regular_file(version));
  auto detail = app.invoke("get_project", {{"id", kProjectId}});
  ASSERT_EQ(detail.status, 200) << detail.body;
  // The path is searched for as a JSON string, quotes and escapes included, so the check holds
  // wherever the reply nests it.
  EXPECT_NE(detail.body.find(json(version.string()).dump()), std::string::npos) << detail.body;
  auto notes = app.invoke("session_notes", {{"paths", json::array({version.string()})}}).json();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["body"], "wider pads");

  auto dropped = app.invoke("drop_on_assistant", {{"paths", {drops[0].string(), drops[1].string()}}});
  ASSERT_EQ(dropped.status, 200) << dropped.body;
  json records = dropped.json();
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    fs::path filed = project / "Media" / drops[i].filename();
    // Whole objects are compared, so an extra or missing key fails too. Records follow the order
    // of the paths sent.
    EXPECT_EQ(records[i], json({{"file", drops[i].string()},
                                {"copiedTo", filed.string()},
                                {"onTrack", true},
                                {"message", "Filed in Media; on a new track in REAPER"}}));
    EXPECT_TRUE(fs::is_regular_file(filed));
  }
  // The main window's focus travels with "live-changed", and clearing it clears it.
  auto focus_seen = [&](const json& expected) {
    // Other changes also send this event, so one that carries a different focus is skipped. After
    // 40 rounds without a match the answer is false.
    for (int i = 0; i < 40; ++i) {
      auto live = events->wait_for("live-changed", 1s);
      if (live && (*live)["uiFocus"] == expected) return true;
    }
    return false;
  };
  auto focused = app.invoke("set_ui_focus", {{"projectId", kProjectId}, {"sessionPath", version.string()}});
  EXPECT_EQ(focused.body, "null");
  EXPECT_TRUE(focus_seen({{"projectId", kProjectId}, {"sessionPath", version.string()}}));
  EXPECT_EQ(app.invoke("set_ui_focus", {{"projectId", nullptr}, {"sessionPath", nullptr}}).body, "null");
  // Two null fields must arrive as a null uiFocus, not as an object holding two nulls.
  EXPECT_TRUE(focus_seen(nullptr));

  reaper.stop();
  for (const auto& wav : drops) {
    fs::path filed = project / "Media" / wav.filename();
    EXPECT_NE(reaper.log().find("\"insert\" \"" + filed.string() + "\""), std::string::npos) << reaper.log();
  }
}

}  // namespace
}  // namespace vellora::test
