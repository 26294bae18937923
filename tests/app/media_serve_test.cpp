// The media report and media gather commands through serve mode: every version reported,
// outside media gathered as one undoable change, and the session opening clean afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_times.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Two linked sessions and an unrelated one share files outside the project, and the test follows
// them through report, refusals, gather and undo. The add_root scan must finish first, because the
// report learns from the index which other sessions use a file. The gather returns a batch id, and
// undoing that batch must bring back both sessions byte for byte. The second test does the same
// for a project Vellora created, where the project folder lies above the session's own folder.
TEST(MediaServe, ReportGatherAndUndo) {
  ServeProcess app;
  TempDir dir;
  fs::path root = dir / "Music";
  fs::path song = root / "Song";
  fs::path kick = root / "Downloads" / "kick.wav";
  fs::path pad = root / "Pads" / "pad.wav";
  write_file(kick, "kick");
  write_file(pad, "pad");
  // Between them the versions hold three references to two files: kick by relative path here and
  // by full path in the older one, and pad only here. The older version uses CRLF line ends, which
  // the rewrite has to keep.
  std::string v2_text = "<REAPER_PROJECT\n  FILE ../Downloads/kick.wav\n  FILE " + pad.string() + "\n>\n";
  std::string v1_text = "<REAPER_PROJECT\r\n  FILE " + kick.string() + "\r\n>\r\n";
  write_file(song / "Song_v2.rpp", v2_text);
  write_file(song / "song.rpp", v1_text);
  set_modified_time(song / "song.rpp", 1600000000);
  // The length is given because the last byte is zero and a plain C string would stop before it.
  // The second byte can't begin a UTF-8 character, which leads to the refusal to gather further
  // down.
  write_file(song / "Song_v2.als", std::string("\x1f\x8b\x08\x00", 4));  // a Live set is gzip
  // This session belongs to another project, which is what makes pad a shared file.
  write_file(root / "Other" / "Other.rpp", "FILE " + pad.string() + "\n");
  // Subscribed before the folder is added, so the scan's event can't slip by unseen.
  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", root.string()}, {"kind", "library"}}).status, 200);
  ASSERT_TRUE(events->wait_for("root-scanned"));

  std::string main = (song / "Song_v2.rpp").string();
  auto report = app.invoke("media_report", {{"path", main}});
  ASSERT_EQ(report.status, 200) << report.body;
  json r = report.json();
  EXPECT_EQ(r["sessions"], json({main, (song / "song.rpp").string()}));
  EXPECT_EQ(r["projectDir"], song.string());
  EXPECT_EQ(r["mediaDir"], "Media");
  EXPECT_EQ(r["outside"], 2);
  // Only pad counts as shared. kick is used by two sessions as well, but both are versions in the
  // same project.
  EXPECT_EQ(r["shared"], 1);
  EXPECT_EQ(r["files"][1]["sharedWith"], json({(root / "Other" / "Other.rpp").string()}));
  std::vector<std::string> keys;
  // The plain json type sorts its keys, so the body is parsed again with the ordered type to check
  // the order they were sent in.
  auto ordered = nlohmann::ordered_json::parse(report.body);
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sessions", "projectDir", "mediaDir", "files", "outside",
                                            "outsideBytes", "missing", "shared", "protected"}));
  EXPECT_EQ(app.invoke("media_report", {{"path", main}, {"allVersions", false}}).json()["sessions"],
            json({main}));

  auto live = app.invoke("media_report", {{"path", (song / "Song_v2.als").string()}});
  EXPECT_EQ(live.status, 400);
  EXPECT_EQ(live.json(),
            "Gathering media works for REAPER sessions. For Ableton Live, use File › Collect All and Save.");
  EXPECT_EQ(app.invoke("media_gather", {{"path", main}, {"mode", "move"}}).status, 400);
  // The gather refuses this file for a different reason than the report does: it fails on reading
  // the text.
  auto set = app.invoke("media_gather", {{"path", (song / "Song_v2.als").string()}, {"mode", "copy"}});
  EXPECT_EQ(set.status, 400);
  EXPECT_EQ(set.json(), (song / "Song_v2.als").string() +
                            " can't be read, so nothing was gathered: stream did not contain valid UTF-8");

  auto gathered = app.invoke("media_gather", {{"path", main}, {"mode", "moveUnshared"}});
  ASSERT_EQ(gathered.status, 200) << gathered.body;
  json g = gathered.json();
  // kick is moved because no other project uses it, while pad is copied so that Other.rpp keeps
  // working. The three references are two in Song_v2.rpp and one in song.rpp.
  EXPECT_EQ(g["result"],
            json::parse(R"({"copied":1,"moved":1,"reused":0,"rewrittenSessions":2,"referencesUpdated":3,)"
                        R"("skipped":0})"));
  EXPECT_EQ(g["reopened"], false);
  ASSERT_TRUE(g["batchId"].is_string());
  ASSERT_TRUE(events->wait_for("index-changed"));
  EXPECT_FALSE(fs::exists(kick));
  EXPECT_EQ(read_file(pad), "pad");
  // The full path became one relative to the session's folder, and the CRLF line ends stayed.
  EXPECT_EQ(read_file(song / "song.rpp"), "<REAPER_PROJECT\r\n  FILE Media/kick.wav\r\n>\r\n");
  auto parsed = app.invoke("parse_session", {{"path", main}});
  ASSERT_EQ(parsed.status, 200) << parsed.body;
  EXPECT_EQ(parsed.json()["missingMedia"], 0);
  EXPECT_EQ(parsed.json()["media"].size(), 2u);

  // Nothing left outside: all zeros, no batch.
  json again = app.invoke("media_gather", {{"path", main}, {"mode", "copy"}}).json();
  EXPECT_EQ(again["result"]["copied"], 0);
  EXPECT_TRUE(again["batchId"].is_null());

  ASSERT_EQ(app.invoke("undo_batch", {{"id", g["batchId"]}}).status, 200);
  EXPECT_EQ(read_file(kick), "kick");
  // The gather created this folder, so undo removes it as well as putting kick back.
  EXPECT_FALSE(fs::exists(song / "Media"));
  EXPECT_EQ(read_file(song / "Song_v2.rpp"), v2_text);
  EXPECT_EQ(read_file(song / "song.rpp"), v1_text);
}

// A session of a project Vellora made lies in Sessions/01 …; files in the project's own Media
// folder are inside the project, and gathering brings outside files there.
TEST(MediaServe, ProjectFolderIsTheCataloguedProjects) {
  ServeProcess app;
  fs::path library = app.home() / "Library";
  fs::path outside = app.home() / "Downloads" / "snare.wav";
  write_file(outside, "snare");
  fs::create_directories(library);
  ASSERT_EQ(app.invoke("add_root", {{"path", library.string()}, {"kind", "library"}}).status, 200);
  // Taken after the library is added and before the project is made, so the event awaited below
  // can come from the project's creation.
  auto events = app.events();
  json input = {{"root", library.string()}, {"templateId", "music-album"}, {"client", "Nova"},
                {"name", "Blue"},           {"units", {"Intro"}},          {"daw", "reaper"}};
  auto created = app.invoke("create_project", {{"input", input}});
  ASSERT_EQ(created.status, 200) << created.body;
  fs::path project = library / "Nova" / "Blue";
  fs::path session = project / "Sessions" / "01 Intro" / "Intro_v001.rpp";
  ASSERT_TRUE(events->wait_for("index-changed"));
  fs::path kick = project / "Media" / "kick.wav";
  write_file(kick, "kick");
  write_file(session, "<REAPER_PROJECT\n  RECORD_PATH \"Media\" \"\"\n  FILE " + kick.string() + "\n  FILE " +
                          outside.string() + "\n>\n");

  json r = app.invoke("media_report", {{"path", session.string()}}).json();
  // The session lies two folders further down, yet the report names the project's own folder. That
  // is why kick in the project's Media folder counts as inside.
  EXPECT_EQ(r["projectDir"], project.string());
  EXPECT_EQ(r["outside"], 1);
  // The session names kick first, but the report lists it second, after the outside file.
  EXPECT_EQ(r["files"][1]["resolved"], kick.string());
  EXPECT_EQ(r["files"][1]["inside"], true);

  auto gathered = app.invoke("media_gather", {{"path", session.string()}, {"mode", "copy"}});
  ASSERT_EQ(gathered.status, 200) << gathered.body;
  EXPECT_EQ(gathered.json()["result"]["copied"], 1);
  EXPECT_EQ(read_file(project / "Media" / "snare.wav"), "snare");
  // kick was already inside the project, so no second copy may appear beside the session.
  EXPECT_FALSE(fs::exists(session.parent_path() / "Media" / "kick.wav"));
  EXPECT_EQ(app.invoke("media_report", {{"path", session.string()}}).json()["outside"], 0);
}

}  // namespace
}  // namespace vellora::test
