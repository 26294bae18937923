// parse_session through serve mode for the bundle, archive, Audacity, embedded-path
// and FL Studio readers, on session files made here.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "core/base/sqlite.h"
#include "support/reader_test_util.h"
#include "support/serve_harness.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::string_literals;

// The result is a header, the FLdt mark, a four-byte length and the events. The s suffix on the
// literals matters: without it the text would stop at the first zero byte.
std::string flp_with_tempo_event() {
  // Header (PPQ 96), then one 156 event: 120000 thousandths of a beat per minute.
  std::string events = "\x9c"s + "\xc0\xd4\x01\x00"s;
  std::string out = "FLhd"s + std::string(8, '\0') + "\x60\x00"s + "FLdt";
  // The length is written low byte first: one 156 event with its four value bytes makes 5, so 5
  // goes here and three zeros follow. A single byte holds the count only while the events stay
  // below 256 bytes.
  out += static_cast<char>(events.size());
  out += std::string(3, '\0');
  return out + events;
}

std::string aup3_document() {
  // Names "project" (1) and "rate" (2), then <project rate=44100>.
  std::string doc = "\x0f\x01\x00\x07\x00project"s + "\x0f\x02\x00\x04\x00rate"s;
  // The value 44 ac 00 00 is 0x0000AC44 read from the low byte up, which is 44100. Both tags refer
  // to their names by the numbers given above.
  doc += "\x01\x01\x00"s + "\x04\x02\x00\x44\xac\x00\x00"s + "\x02\x01\x00"s;
  return doc;
}

// All the session files are written before the server starts, then one server process parses them
// in turn.
TEST(SessionReadersServe, ParseSessionAnswersForEachDaw) {
  TempDir dir;
  const fs::path f = dir.path();
  write_file(f / "Audio" / "Bass.wav", "x");
  // The literal is split because a hex escape takes in each hex digit after it, so the B and a of
  // Bass would join the \x01. The session holds a bare file name, yet the expected path is the
  // file in the Audio folder beside it.
  write_file(f / "song.cpr",
             "\x01"
             "Bass.wav\x01"s);
  write_file(f / "song.bwproject", "\x01/Users/nobody/a.wav\x01"s);
  write_zip(f / "edit.drp", {{"project.xml", "\x01/Volumes/M/clip.mov\x01"s}});
  write_zip(f / "tune.song",
            {{"Song/song.xml", "<Song><MediaTrack/><C url=\"file:///Users/nobody/k.wav\"/></Song>"}});
  // Here and for Tune.band the session is a folder: the call gets the folder's path, and the media
  // path comes from the ProjectData inside.
  write_file(f / "Tune.logicx" / "Alternatives" / "000" / "ProjectData", "\x01/Users/nobody/v.aif\x01"s);
  write_file(f / "Tune.band" / "Alternatives" / "000" / "ProjectData", "\x01/Users/nobody/g.aif\x01"s);
  write_file(f / "beat.flp", flp_with_tempo_event());
  {
    // The braces around this end the connection before the server process opens the same database.
    Connection db(f / "take.aup3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.execute_batch("CREATE TABLE project(id INTEGER PRIMARY KEY, dict BLOB, doc BLOB);");
    // The document is a temporary that lives until the end of this statement, so its bytes are
    // still there when run() executes.
    db.prepare("INSERT INTO project VALUES (1, x'', ?1)").bind_blob(1, aup3_document()).run();
  }

  ServeProcess app;

  // A null means that the reader reports no value, which differs from a known zero: take.aup3 has
  // 0 tracks, song.cpr has null.
  struct Case {
    const char* file;
    const char* time_unit;
    std::vector<std::pair<std::string, bool>> media;
    json tempo;
    json sample_rate;
    json track_count;
  } cases[] = {
      {"song.cpr", "seconds", {{(f / "Audio" / "Bass.wav").string(), true}}, nullptr, nullptr, nullptr},
      {"song.bwproject", "seconds", {{"/Users/nobody/a.wav", false}}, nullptr, nullptr, nullptr},
      {"edit.drp", "seconds", {{"/Volumes/M/clip.mov", false}}, nullptr, nullptr, nullptr},
      {"tune.song", "seconds", {{"/Users/nobody/k.wav", false}}, nullptr, nullptr, 1},
      {"Tune.logicx", "seconds", {{"/Users/nobody/v.aif", false}}, nullptr, nullptr, nullptr},
      {"Tune.band", "seconds", {{"/Users/nobody/g.aif", false}}, nullptr, nullptr, nullptr},
      {"take.aup3", "seconds", {}, nullptr, 44100, 0},
      {"beat.flp", "beats", {}, 120.0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = app.invoke("parse_session", {{"path", (f / c.file).string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    json summary = json::parse(r.body);
    EXPECT_EQ(summary["timeUnit"], c.time_unit);
    EXPECT_EQ(summary["tempo"], c.tempo);
    EXPECT_EQ(summary["sampleRate"], c.sample_rate);
    EXPECT_EQ(summary["trackCount"], c.track_count);
    // Stops the test on a wrong count, so that the loop below can't index past the answer's list.
    ASSERT_EQ(summary["media"].size(), c.media.size());
    size_t missing = 0;
    for (size_t i = 0; i < c.media.size(); ++i) {
      EXPECT_EQ(summary["media"][i]["path"], c.media[i].first);
      EXPECT_EQ(summary["media"][i]["exists"], c.media[i].second);
      // Adds 1 for a file expected to be absent: song.bwproject gives 1, song.cpr gives 0.
      missing += !c.media[i].second;
    }
    EXPECT_EQ(summary["missingMedia"], missing);
  }

  // Reader refusals come back as the call's rejection.
  write_file(f / "bad.flp", "not an flp");
  auto bad = app.invoke("parse_session", {{"path", (f / "bad.flp").string()}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(), "not an FL Studio project");
  write_file(f / "bad.drp", "not a zip");
  bad = app.invoke("parse_session", {{"path", (f / "bad.drp").string()}});
  EXPECT_EQ(bad.status, 400);
  // Only the prefix is fixed; the detail after the colon may change.
  EXPECT_TRUE(bad.json().get<std::string>().starts_with("reading the project archive: ")) << bad.body;
}

}  // namespace
}  // namespace vellora::test
