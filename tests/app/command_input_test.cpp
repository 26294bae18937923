// What commands take from a call: values nothing reads are refused naming the field, what the
// pages send is taken, a refusal never hands the call's input back whole, and a data folder
// that can't be written is refused at start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(CommandInput, ValuesNothingReadsAreRefusedNamingTheField) {
  ServeProcess app;
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  const std::string not_full = "not a full path: give the whole path, starting with /";
  const std::vector<Case> cases = {
      {"set_setting",
       {{"key", "no.such.setting"}, {"value", "1"}},
       "invalid args `key` for command `set_setting`: unknown setting `no.such.setting`"},
      {"set_setting",
       {{"key", "connect.nodaw"}, {"value", "true"}},
       "invalid args `key` for command `set_setting`: unknown setting `connect.nodaw`"},
      {"set_setting",
       {{"key", "Theme"}, {"value", "dark"}},
       "invalid args `key` for command `set_setting`: unknown setting `Theme`"},
      {"set_project_status",
       {{"id", "any"}, {"status", "Done"}},
       "invalid args `status` for command `set_project_status`: unknown variant `Done`, expected `Active`, "
       "`On hold`, `Delivered`, or `Archived`"},
      {"set_project_status",
       {{"id", "any"}, {"status", ""}},
       "invalid args `status` for command `set_project_status`: unknown variant ``, expected `Active`, "
       "`On hold`, `Delivered`, or `Archived`"},
      {"assistant_mode",
       {{"mode", "huge"}},
       "invalid args `mode` for command `assistant_mode`: unknown variant `huge`, expected `pill`, `dot`, or "
       "`panel`"},
      {"add_note",
       {{"path", "song.rpp"}, {"body", "louder"}},
       "invalid args `path` for command `add_note`: " + not_full},
      {"add_note",
       {{"path", ""}, {"body", "louder"}},
       "invalid args `path` for command `add_note`: the path is empty"},
      {"add_note",
       {{"path", "/music/../etc/song.rpp"}, {"body", "louder"}},
       "invalid args `path` for command `add_note`: a path can't hold \".\" or \"..\" steps"},
      {"add_note",
       {{"path", "/music/song\n.rpp"}, {"body", "louder"}},
       "invalid args `path` for command `add_note`: a path can't hold control characters"},
      {"add_note",
       {{"path", "/music/song.rpp"}, {"body", std::string(70'000, 'x')}},
       "invalid args `body` for command `add_note`: a note holds at most 64 KB of text"},
      {"add_note",
       {{"path", "/music/song.rpp"}, {"body", "louder"}, {"tag", "mix\tdown"}},
       "invalid args `tag` for command `add_note`: a tag can't hold control characters"},
      {"add_note",
       {{"path", "/music/song.rpp"}, {"body", "louder"}, {"tag", std::string(65, 't')}},
       "invalid args `tag` for command `add_note`: a tag holds at most 64 bytes"},
      {"inbox_ignore",
       {{"paths", {"/downloads/a.wav", ""}}},
       "invalid args `paths[1]` for command `inbox_ignore`: the path is empty"},
      {"inbox_ignore",
       {{"paths", {"a.wav"}}},
       "invalid args `paths[0]` for command `inbox_ignore`: " + not_full},
      {"inbox_ignore",
       {{"paths", {"/downloads/./a.wav"}}},
       "invalid args `paths[0]` for command `inbox_ignore`: a path can't hold \".\" or \"..\" steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 80));
    auto r = app.invoke(c.command, c.args);
    EXPECT_EQ(r.status, 400);
    if (r.status == 400) {
      EXPECT_EQ(r.json().get<std::string>(), c.expected);
    }
  }
  EXPECT_EQ(app.invoke("get_settings").json(), json::object()) << "nothing refused is stored";
  auto inbox = app.invoke("inbox_items");
  ASSERT_EQ(inbox.status, 200) << inbox.body;

  // What the pages send is taken: the settings they write, the assistant's modes, a project
  // status from the project page (refused only for the missing project), a note on a session.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"onboarded", "true"},
                                                        {"daws.selected", R"(["reaper","ableton"])"},
                                                        {"new.daw", "reaper"},
                                                        {"new.library", "/music/Library"},
                                                        {"ardour.oscPort", "3819"},
                                                        {"connect.audacity", "false"},
                                                        {"protools.enabled", "false"},
                                                        {"backup.auto", "true"}}) {
    EXPECT_EQ(app.invoke("set_setting", {{"key", key}, {"value", value}}).status, 200) << key;
  }
  for (const char* mode : {"dot", "panel", "pill"})
    EXPECT_EQ(app.invoke("assistant_mode", {{"mode", mode}}).status, 200) << mode;
  for (const char* status : {"Active", "On hold", "Delivered", "Archived"}) {
    auto r = app.invoke("set_project_status", {{"id", "none"}, {"status", status}});
    EXPECT_EQ(r.body, "\"Project not found\"") << status;
  }
  EXPECT_EQ(
      app.invoke("add_note", {{"path", "/music/Song/song.rpp"}, {"body", "louder"}, {"tag", "mix"}}).status,
      200);
  EXPECT_EQ(app.invoke("inbox_ignore", {{"paths", {"/downloads/Take 12 (vocal).wav"}}}).status, 200);
}

// A refusal quotes what it refuses; input of megabytes comes back as its start and the end of
// the sentence, not whole.
TEST(CommandInput, RefusalsQuoteHugeInputShortened) {
  ServeProcess app;
  const std::string huge = "/" + std::string(7'900'000, 'p');
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"add_root", {{"path", huge}, {"kind", "library"}}},
           {"assistant_mode", {{"mode", huge}}},
           {"set_setting", {{"key", "reaper.resourceDir"}, {"value", huge.substr(1, 60'000)}}},
       }) {
    SCOPED_TRACE(command);
    auto r = app.invoke(command, args);
    ASSERT_EQ(r.status, 400);
    std::string message = r.json().get<std::string>();
    EXPECT_LE(message.size(), 1024u) << message.substr(0, 200);
    EXPECT_NE(message.find("ppppp\u2026"), std::string::npos) << message;
  }
  // A message of a readable length is left whole.
  auto whole = app.invoke("assistant_mode", {{"mode", std::string(200, 'm')}});
  EXPECT_EQ(whole.json().get<std::string>(),
            "invalid args `mode` for command `assistant_mode`: unknown variant `" + std::string(200, 'm') +
                "`, expected `pill`, `dot`, or `panel`");
}

// A data folder that holds a catalogue but can't be written is refused at start with a message
// naming it, instead of starting and then failing every change.
TEST(CommandInput, AReadOnlyDataFolderIsRefusedAtStart) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data;
  {
    ServeOptions options;
    options.home = home;
    ServeProcess first(options);
    ASSERT_EQ(first.invoke("set_setting", {{"key", "onboarded"}, {"value", "true"}}).status, 200);
    data = first.data_dir();
  }
  ASSERT_TRUE(fs::exists(data / "index.sqlite"));
  fs::path err = dir / "err";
  // A read-only bind mount of the data folder, in a mount namespace of its own.
  std::string command = "unshare -m sh -c \"mount --make-rprivate / && mount --bind '" + data.string() +
                        "' '" + data.string() + "' && mount -o remount,bind,ro '" + data.string() +
                        "' || exit 77; env -u XDG_DATA_HOME HOME='" + home.string() +
                        "' ASAN_OPTIONS=detect_leaks=0 timeout 60 '" + vellora_binary().string() +
                        "' --serve >/dev/null 2>'" + err.string() + "'\" 2>/dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "this machine can't make a private read-only mount (needs root)";
  std::string said = read_file(err);
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_NE(said.find("The data folder " + data.string() +
                      " can't be written (Read-only file system). Vellora keeps its catalogue there: make "
                      "the folder writable, then start Vellora again"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace vellora::test
