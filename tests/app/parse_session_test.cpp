// parse_session through serve mode: one session per DAW of the XML and REAPER readers,
// the refusals, and a reader's error as the rejection text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/gzip.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

using nlohmann::json;

TEST(ParseSessionCommand, RefusesWhatIsNoRegularFileAndFilesOverTheCap) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.rpp").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.rpp");
  std::filesystem::create_directories(dir / "folder.rpp");
  {
    // Sparse: takes no room on the disk.
    std::ofstream(dir / "huge.RPP").close();
    std::filesystem::resize_file(dir / "huge.RPP", (uint64_t{256} << 20) + 1);
  }
  std::filesystem::create_directories(dir / "Song.logicx");
  write_file(dir / "file.logicx", "x");

  ServeProcess app;
  std::string d = dir.path().string();
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"pipe.rpp", d + "/pipe.rpp is not a regular file"},
      {"zero.rpp", d + "/zero.rpp is not a regular file"},
      {"folder.rpp", d + "/folder.rpp is not a regular file"},
      {"huge.RPP", d + "/huge.RPP is too large to be a REAPER project (over 256 MiB)"},
      {"file.logicx", d + "/file.logicx is not a Logic Pro project folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = app.invoke("parse_session", {{"path", (dir / c.name).string()}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), c.message);
  }
  EXPECT_EQ(app.invoke("app_info").status, 200);
}

TEST(ParseSessionCommand, AnswersForEachDawAndRefusesTheRest) {
  TempDir dir;
  write_file(dir / "Song/a.wav", "x");
  write_file(dir / "Song/Song.RPP", "TEMPO 128\nSAMPLERATE 44100\n<TRACK\nFILE a.wav\nFILE gone.wav\n>\n");
  write_file(
      dir / "Ard/Ard.ardour",
      R"(<Session sample-rate="48000"><Routes><Route><PresentationInfo flags="AudioTrack"/></Route></Routes></Session>)");
  write_file(dir / "Live/Set.als",
             gzip_bytes(R"(<Ableton><LiveSet><Tracks><MidiTrack><Name><EffectiveName Value="Keys"/>)"
                        R"(</Name></MidiTrack></Tracks></LiveSet></Ableton>)"));
  write_file(dir / "Aud/Mix.sesx", R"(<sesx><session sampleRate="96000"><audioTrack/></session></sesx>)");

  ServeProcess app;
  auto parse = [&](const std::filesystem::path& path) {
    return app.invoke("parse_session", {{"path", path.string()}});
  };

  // Saved an hour ago, so its time has settled and the cache keeps it.
  std::filesystem::last_write_time(dir / "Song/Song.RPP",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto reaper = parse(dir / "Song/Song.RPP");
  ASSERT_EQ(reaper.status, 200) << reaper.body;
  json expected =
      json::parse(R"({"tempo":128.0,"sampleRate":44100,"trackCount":1,"trackNames":[],"media":[],)"
                  R"("missingMedia":1,"plugins":[],"markers":[],"timeUnit":"seconds"})");
  expected["media"] = json::array({{{"path", (dir / "Song/a.wav").string()}, {"exists", true}},
                                   {{"path", (dir / "Song/gone.wav").string()}, {"exists", false}}});
  EXPECT_EQ(reaper.json(), expected);
  EXPECT_EQ(reaper.body.find("\"tempo\""), 1u);  // keys in their fixed order
  // The second call is served from the cache with the same answer.
  EXPECT_EQ(parse(dir / "Song/Song.RPP").body, reaper.body);

  auto ardour = parse(dir / "Ard/Ard.ardour");
  ASSERT_EQ(ardour.status, 200) << ardour.body;
  EXPECT_EQ(ardour.json()["sampleRate"], 48000);
  EXPECT_EQ(ardour.json()["trackCount"], 1);

  auto live = parse(dir / "Live/Set.als");
  ASSERT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(live.json()["trackNames"], json::array({"Keys"}));
  EXPECT_EQ(live.json()["timeUnit"], "beats");

  auto audition = parse(dir / "Aud/Mix.sesx");
  ASSERT_EQ(audition.status, 200) << audition.body;
  EXPECT_EQ(audition.json()["sampleRate"], 96000);
  EXPECT_EQ(audition.json()["trackCount"], 1);

  struct Refusal {
    std::filesystem::path path;
    std::string message;
  } refusals[] = {
      {dir / "x.ptx", "Pro Tools sessions can't be read yet"},
      {dir / "notes.txt", "Not a project file this build can read"},
      {dir / "gone.rpp", "reading " + (dir / "gone.rpp").string() + ": No such file or directory"},
      {dir / "gone.ardour", "opening " + (dir / "gone.ardour").string() + ": No such file or directory"},
      {dir / "Song/a.wav.als",
       "opening " + (dir / "Song/a.wav.als").string() + ": No such file or directory"},
  };
  for (const auto& r : refusals) {
    auto answer = parse(r.path);
    EXPECT_EQ(answer.status, 400) << r.path;
    EXPECT_EQ(answer.json(), r.message);
  }
}

}  // namespace
}  // namespace vellora::test
