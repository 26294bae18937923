// Ableton Live followed through serve mode: the control surface installed by the program runs
// for real under python3 inside our stand-ins for Live's modules and writes its status into the
// running program's bridge folder; Live shows as connected, takes a locator from the assistant,
// and is gone again once Live unloads the script.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "support/ableton_live_stub.h"
#include "support/serve_harness.h"
#include "support/tools.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(AbletonServe, LiveConnectsThroughItsScriptThenGoesWhenLiveStops) {
  ASSERT_TRUE(test::installed({"python3"}));
  TempDir dir;
  const fs::path library = dir / "User Library";
  fs::create_directories(library);

  ServeProcess app;
  auto events = app.events();
  ASSERT_EQ(app.invoke("install_ableton_script", {{"userLibrary", library.string()}}).status, 200);
  EXPECT_TRUE(app.invoke("connections_info").json()[0]["connected"].is_null());

  StubLive live(dir / "live", library, {.tempo = 96.0, .playing = true, .tracks = {"Drums", "Bass", "Keys"}});
  ASSERT_TRUE(live.running());
  auto from_live = [](const json& connected) {
    return connected.size() == 1 && connected[0]["daw"] == "ableton" && connected[0]["tracks"] == 3;
  };
  auto connected = wait_connected(*events, from_live, 30s);
  ASSERT_TRUE(connected) << app.stderr_text() << live.log();
  const json& entry = (*connected)["connected"][0];
  EXPECT_EQ(entry["detail"], "Live 12.1.5");
  EXPECT_EQ(entry["tempo"], 96.0);
  EXPECT_EQ(entry["playing"], true);
  EXPECT_EQ(entry["actions"], json::array({"add_marker", "insert_media"}));
  EXPECT_TRUE((*connected)["connectErrors"].empty());

  // Live needn't be in the process list: its script's status is enough.
  const json info = app.invoke("connections_info").json()[0];
  EXPECT_EQ(info["daw"], "ableton");
  EXPECT_EQ(info["installed"], true);
  EXPECT_EQ(info["connected"]["detail"], "Live 12.1.5");
  EXPECT_TRUE(info["error"].is_null());

  // The assistant's marker reaches Live through the same bridge folder.
  auto marker = app.invoke("live_action", {{"action", "add_marker"}, {"args", {{"name", "Chorus"}}}});
  ASSERT_EQ(marker.status, 200) << marker.body;
  EXPECT_EQ(marker.json()["ok"], true);
  EXPECT_EQ(marker.json()["message"], "Locator added.");

  // Live unloads the script: its last status goes stale and Live is no longer followed.
  live.stop();
  EXPECT_NE(live.log().find(R"(["cue_named", 0.0, "Chorus"])"), std::string::npos) << live.log();
  auto gone = wait_connected(
      *events, [](const json& connected) { return connected.empty(); }, 30s);
  ASSERT_TRUE(gone) << app.stderr_text();
  EXPECT_TRUE((*gone)["connectErrors"].empty());
  EXPECT_TRUE(app.invoke("connections_info").json()[0]["connected"].is_null());
}

}  // namespace
}  // namespace vellora::test
