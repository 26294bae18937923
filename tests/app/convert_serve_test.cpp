// convert_targets and convert_project through serve mode: the refusals, a conversion whose
// new file is catalogued, and the event that tells the windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> session_paths(ServeProcess& app) {
  auto r = app.invoke("search_sessions", {{"query", ""}, {"limit", 2000}});
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::string> out;
  if (r.status == 200) {
    for (const auto& s : r.json()) out.push_back(s["path"].get<std::string>());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ConvertServe, TargetsRefusalsAndACataloguedConversion) {
  ServeProcess app;
  TempDir dir;
  fs::path root = dir / "Music";
  write_file(root / "Song" / "Song.rpp",
             "<REAPER_PROJECT 0.1 \"7.0\" 0\n  TEMPO 120 4 4\n  <TRACK\n    NAME Bass\n  >\n>\n");
  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", root.string()}, {"kind", "library"}}).status, 200);
  ASSERT_TRUE(events->wait_for("root-scanned"));

  auto targets = app.invoke("convert_targets", {{"path", "/x/Set.ALS"}});
  ASSERT_EQ(targets.status, 200) << targets.body;
  EXPECT_EQ(targets.json(), nlohmann::json::parse(R"json([{"format":"reaper","label":"REAPER"},
      {"format":"dawproject","label":"DAWproject (Cubase, Nuendo, Studio Pro, Bitwig)"}])json"));
  EXPECT_EQ(app.invoke("convert_targets", {{"path", "notes.txt"}}).json(), nlohmann::json::array());

  fs::path song = root / "Song" / "Song.rpp";
  auto to_live =
      app.invoke("convert_project", {{"path", song.string()}, {"to", "ableton"}, {"embedAudio", true}});
  EXPECT_EQ(to_live.status, 400);
  EXPECT_EQ(to_live.json(), "REAPER can't be converted to Ableton Live yet");
  auto unknown = app.invoke("convert_project", {{"path", song.string()}, {"to", "logic"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("ableton"), std::string::npos) << unknown.body;

  auto converted =
      app.invoke("convert_project", {{"path", song.string()}, {"to", "dawproject"}, {"embedAudio", true}});
  ASSERT_EQ(converted.status, 200) << converted.body;
  fs::path output = root / "Song" / "Song (converted).dawproject";
  EXPECT_EQ(converted.body, nlohmann::ordered_json({{"output", output.string()},
                                                    {"tracks", 1},
                                                    {"audioClips", 0},
                                                    {"midiClips", 0},
                                                    {"markers", 0},
                                                    {"warnings", nlohmann::json::array()}})
                                .dump());
  EXPECT_TRUE(fs::is_regular_file(output));
  ASSERT_TRUE(events->wait_for("index-changed"));

  // The REAPER project made from that archive is a session, so it is catalogued.
  auto back =
      app.invoke("convert_project", {{"path", output.string()}, {"to", "reaper"}, {"embedAudio", false}});
  ASSERT_EQ(back.status, 200) << back.body;
  fs::path rpp = root / "Song" / "Song (converted) (converted).rpp";
  EXPECT_EQ(back.json()["output"], rpp.string());
  ASSERT_TRUE(events->wait_for("index-changed"));
  auto paths = session_paths(app);
  EXPECT_NE(std::find(paths.begin(), paths.end(), rpp.string()), paths.end());

  auto again = app.invoke("convert_project", {{"path", song.string()}, {"to", "dawproject"}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["output"], (root / "Song" / "Song (converted 2).dawproject").string());
}

}  // namespace
}  // namespace vellora::test
