// The dispatcher's argument rules and the shell's commands, through serve mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "core/catalog/catalogue.h"
#include "support/serve_harness.h"

namespace vellora::test {
namespace {

using nlohmann::json;

std::string rejection(const HttpResult& r) {
  EXPECT_EQ(r.status, 400) << r.body;
  return r.status == 400 ? r.json().get<std::string>() : std::string();
}

TEST(ServeDispatch, ArgumentRulesHoldForEveryKindOfCommand) {
  ServeProcess app;
  struct Case {
    const char* command;
    std::string body;
    // The whole rejection, or "" when the arguments must pass (the call then answers or
    // rejects for its own reasons, never with "invalid args").
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"App_Info", "{}", "Command App_Info not found"},
      {"no_such_command", "{}", "Command no_such_command not found"},
      {"open_path", "{}",
       "invalid args `path` for command `open_path`: command open_path missing required key path"},
      {"open_path", R"({"path":null})",
       "invalid args `path` for command `open_path`: invalid type: null, expected a string"},
      {"open_path", "not json",
       "invalid args `path` for command `open_path`: command open_path expected a value for key path but the "
       "IPC call "
       "used a bytes payload"},
      {"search_sessions", R"({"daw":"reaper"})",
       "invalid args `query` for command `search_sessions`: command search_sessions missing required key "
       "query"},
      {"search_sessions", R"({"query":"x"})", ""},
      {"search_sessions", R"({"query":"x","daw":null,"limit":null})", ""},
      {"search_sessions", R"({"query":"x","limit":-1})",
       "invalid args `limit` for command `search_sessions`: invalid value: integer `-1`, expected u32"},
      {"search_sessions", R"({"query":"x","limit":4294967296})",
       "invalid args `limit` for command `search_sessions`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"add_root", "{}",
       "invalid args `path` for command `add_root`: command add_root missing required key path"},
      {"dialog_state", R"({"open":"true"})",
       "invalid args `open` for command `dialog_state`: invalid type: string \"true\", expected a boolean"},
      {"remove_root", R"({"id":3.5})",
       "invalid args `id` for command `remove_root`: invalid type: floating point `3.5`, expected i64"},
      {"remove_root", R"({"id":"3"})",
       "invalid args `id` for command `remove_root`: invalid type: string \"3\", expected i64"},
      {"remove_root", R"({"id":3})", "That folder is no longer in your library"},
      {"media_gather", R"({"path":"/a","mode":"move"})",
       "invalid args `mode` for command `media_gather`: unknown variant `move`, expected `copy` or "
       "`moveUnshared`"},
      {"live_action", R"({"action":"note","args":{"a":1}})",
       "invalid args `args` for command `live_action`: invalid type: integer `1`, expected a string"},
      {"discover", R"({"paths":"/a"})",
       "invalid args `paths` for command `discover`: invalid type: string \"/a\", expected a sequence"},
      {"create_project", R"({"input":[]})",
       "invalid args `input` for command `create_project`: invalid type: sequence, expected a map"},
      {"set_theme", R"({"theme":"dark","extra":[1,2]})", ""},
      {"list_projects", "[1]", ""},
      {"list_projects", "{not json",
       "invalid args for command `list_projects`: command list_projects expected its arguments as JSON but "
       "the IPC call used a bytes payload"},
      {"add_root", R"({"path":"/tmp\u0000/etc","kind":"library"})",
       "invalid args `path` for command `add_root`: text holds a NUL character"},
      {"open_path", R"({"path":"/tmp/a\u0000b"})",
       "invalid args `path` for command `open_path`: text holds a NUL character"},
      {"set_setting", R"({"key":"theme\u0000x","value":"dark"})",
       "invalid args `key` for command `set_setting`: text holds a NUL character"},
      {"discover", R"({"paths":["/tmp","/a\u0000b"]})",
       "invalid args `paths` for command `discover`: text holds a NUL character"},
      // Bytes that aren't UTF-8 are blamed on the argument that holds them.
      {"add_unit", "{\"id\":\"p1\",\"name\":\"a\xff\xfe b\"}",
       "invalid args `name` for command `add_unit`: the text isn't valid UTF-8"},
      {"add_unit", "{\"id\":\"p\xc3\",\"name\":\"n\"}",
       "invalid args `id` for command `add_unit`: the text isn't valid UTF-8"},
      {"create_project", "{\"input\":{\"root\":\"/a\",\"name\":\"Song \xff\"}}",
       "invalid args `input.name` for command `create_project`: the text isn't valid UTF-8"},
      {"inbox_file", "{\"mode\":\"move\",\"items\":[{\"path\":\"/a\"},{\"projectId\":\"p\",\"p\xc3th\":1}]}",
       "invalid args `items[1].p\xef\xbf\xbdth` for command `inbox_file`: the text isn't valid UTF-8"},
      // ... and so are values no JSON reader takes, in a member the command reads or not.
      {"add_unit", "{\"id\":\"p1\",\"x\":[\"\xed\xa0\x80\"],\"name\":\"n\"}",
       "invalid args `x[0]` for command `add_unit`: the text isn't valid UTF-8"},
      {"add_unit", R"({"id":"p1","name":"a\ud800"})",
       "invalid args `name` for command `add_unit`: the text holds an escape that isn't a character"},
      {"add_unit", R"({"id":"p1","extra":{"n":1e400},"name":"n"})",
       "invalid args `extra.n` for command `add_unit`: the number 1e400 is out of range"},
      {"create_project", R"({"input":{"root":"/a","name":"\udc00 x"}})",
       "invalid args `input.name` for command `create_project`: the text holds an escape that isn't a "
       "character"},
      // A field given twice inside a record; twice at the top level, the last one counts.
      {"create_project", R"({"input":{"root":"/a","templateId":"t","client":"c","name":"n","root":"/b"}})",
       "invalid args `input` for command `create_project`: duplicate field `root`"},
      {"open_path", R"({"path":1,"path":"/nowhere/x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    auto r = app.post("/invoke/" + std::string(c.command), c.body, {{"X-Vellora-Key", app.key()}});
    if (c.expected.empty()) {
      if (r.status == 400) {
        EXPECT_EQ(r.json().get<std::string>().find("invalid args"), std::string::npos) << r.body;
      }
    } else {
      EXPECT_EQ(rejection(r), c.expected);
    }
  }
}

TEST(ServeDispatch, AMissingArgumentIsNamedBeforeTheBodyRuns) {
  ServeProcess app;
  auto missing = app.invoke("convert_targets", json::object());
  EXPECT_EQ(
      rejection(missing),
      "invalid args `path` for command `convert_targets`: command convert_targets missing required key path");
}

// The page asks for refusals as 200 marked by a header, so the browser logs no failed resource
// for a message it shows on purpose; a success and other clients are answered as before.
TEST(ServeDispatch, APageAsksForRefusalsMarkedInsteadOf400) {
  ServeProcess app;
  std::vector<std::pair<std::string, std::string>> page{{"X-Vellora-Key", app.key()},
                                                        {"X-Vellora-Refusals", "marked"}};
  HttpResult refused = app.post("/invoke/get_project", R"({"id":"none"})", page);
  EXPECT_EQ(refused.status, 200) << refused.body;
  EXPECT_EQ(refused.headers["X-Vellora-Refused"], "true");
  EXPECT_TRUE(refused.json().is_string()) << refused.body;
  HttpResult answered = app.post("/invoke/app_info", "{}", page);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.headers.count("X-Vellora-Refused"), 0u);
  HttpResult plain = app.post("/invoke/get_project", R"({"id":"none"})", {{"X-Vellora-Key", app.key()}});
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, refused.body);
  EXPECT_EQ(plain.headers.count("X-Vellora-Refused"), 0u);
}

// Standard error is for what needs attention: a start without a desktop session says nothing
// about the global shortcut it can't have.
TEST(ServeMode, StartsWithoutAWordAboutGlobalShortcuts) {
  ServeProcess app;
  EXPECT_EQ(app.invoke("app_info", json::object()).status, 200);
  EXPECT_EQ(app.stderr_text().find("shortcut"), std::string::npos) << app.stderr_text();
}

TEST(ServeDispatch, InlineCommandsAndTheirMessages) {
  ServeProcess app;
  auto events = app.events("main");
  auto assistant_events = app.events("assistant");

  auto settings = app.invoke("get_settings");
  ASSERT_EQ(settings.status, 200);
  EXPECT_EQ(settings.json(), json::object());

  auto info = app.invoke("app_info");
  ASSERT_EQ(info.status, 200) << info.body;
  EXPECT_EQ(info.body, nlohmann::ordered_json({{"version", "0.1.0"},
                                               {"platform", "linux"},
                                               {"dataDir", app.data_dir().string()},
                                               {"assistantShortcut", "Control+Alt+Space"}})
                           .dump())
      << "members in order: version, platform, dataDir, assistantShortcut";

  EXPECT_EQ(rejection(app.invoke("set_theme", {{"theme", "Dark"}})), "Theme must be dark, light or system");
  EXPECT_EQ(app.invoke("get_settings").json(), json::object());

  // A key that a command of its own writes is held to that command's rule; any key and value
  // is bounded. Nothing refused is stored.
  for (const auto& [key, value, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"theme", "purple", "Theme must be dark, light or system"},
           {"", "x", "A setting needs a name"},
           {"a\nb", "x", "A setting's name can't hold control characters"},
           {"note", "two\nlines", "A setting's value can't hold control characters"},
           {"a\u2028b", "x", "A setting's name can't hold control characters"},
           {"a\u0085b", "x", "A setting's name can't hold control characters"},
           {"note", "two\u2029lines", "A setting's value can't hold control characters"},
           {std::string(1 << 20, 'k'), "x", "That setting's name is too long"},
           {"note", std::string(1 << 20, 'v'), "That setting's value is too long"},
           {"reaper.resourceDir", "REAPER",
            "\"REAPER\" is not a full path: give the folder's whole path, starting with /"},
           {"ableton.userLibrary", "../Lib",
            "\"../Lib\" is not a full path: give the folder's whole path, starting with /"},
           {"ardour.oscPort", "70000", "That isn't a port number"},
           {"protools.address", "10.0.0.2:31416",
            "The Pro Tools address must be a host on this computer and a port, such as 127.0.0.1:31416"},
           {"protools.address", "127.0.0.1",
            "The Pro Tools address must be a host on this computer and a port, such as 127.0.0.1:31416"},
           {"protools.address", "127.0.0.1.evil.example:31416",
            "The Pro Tools address must be a host on this computer and a port, such as 127.0.0.1:31416"},
           {"protools.address", "localhost:0", "That isn't a port number"},
           {"assistant.behaviour", "sometimes", "Unknown assistant setting: sometimes"},
           {"assistant.shortcut", "not a shortcut",
            "\u201cnot a shortcut\u201d isn't a shortcut Vellora can use"},
           {"new.daw", "Reaper", "Unknown DAW"},
           {"daws.selected", R"(["reaper","nope"])", "Unknown DAW"},
           {"connect.audacity", "yes", "connect.audacity must be true or false"},
           {"backup.targets", R"(["relative"])",
            "\"relative\" is not a full path: give the folder's whole path, starting with /"},
           {"inbox.folders", "/not/json", "inbox.folders must be a JSON list of texts"}}) {
    EXPECT_EQ(rejection(app.invoke("set_setting", {{"key", key}, {"value", value}})), message)
        << key.substr(0, 40);
  }
  EXPECT_EQ(app.invoke("get_settings").json(), json::object());
  // One stored under "theme" by set_setting sends no event: the next theme-changed is the one
  // set_theme sends.
  EXPECT_EQ(app.invoke("set_setting", {{"key", "theme"}, {"value", "light"}}).body, "null");
  EXPECT_EQ(app.invoke("set_theme", {{"theme", "system"}}).body, "null");
  EXPECT_EQ(events->wait_for("theme-changed"), json("system"));
  EXPECT_EQ(assistant_events->wait_for("theme-changed"), json("system"));
  EXPECT_EQ(app.invoke("get_settings").json(), json({{"theme", "system"}}));

  app.invoke("set_setting", {{"key", "assistant.shortcut"}, {"value", "not a shortcut"}});
  EXPECT_EQ(app.invoke("app_info").json()["assistantShortcut"], "Control+Alt+Space");
  app.invoke("set_setting", {{"key", "assistant.shortcut"}, {"value", "Control+Shift+K"}});
  EXPECT_EQ(app.invoke("app_info").json()["assistantShortcut"], "Control+Shift+K");
  app.invoke("set_setting", {{"key", "onboarded"}, {"value", "true"}});
  EXPECT_EQ(app.invoke("get_settings").body,
            R"({"assistant.shortcut":"Control+Shift+K","onboarded":"true","theme":"system"})");

  EXPECT_EQ(app.invoke("list_roots").json(), json::array());
  {
    Connection db = open_catalogue(app.data_dir() / "index.sqlite");
    db.execute("INSERT INTO roots(path, kind) VALUES (?1, 'library'), (?2, 'index'), (?3, 'library')", "/m/b",
               "/m/z", "/m/a");
  }
  auto roots = app.invoke("list_roots").json();
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0]["path"], "/m/z");
  EXPECT_EQ(roots[1]["path"], "/m/a");
  EXPECT_EQ(roots[2]["path"], "/m/b");
  EXPECT_EQ(roots[1].dump().find("{\"id\":"), 0u);
  EXPECT_EQ(roots[1]["kind"], "library");
}

TEST(ServeDispatch, OpenAndRevealHandTheExactPathToTheDesktop) {
  TempDir dir;
  auto bin = dir / "bin";
  auto log = dir / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                   log.string() + "\"\nprintf 'END\\n' >> \"" + log.string() + "\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ServeProcess app({dir / "home",
                    {{"PATH", bin.string() + ":" + std::getenv("PATH")},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}});
  std::filesystem::create_directories(dir / "such dir");
  const std::string odd = (dir / "such dir" / "it's \"a\"; rm -rf x.rpp").string();
  write_file(odd, "x");
  EXPECT_EQ(app.invoke("open_path", {{"path", odd}, {"unused", 1}}).body, "null");
  EXPECT_EQ(app.invoke("reveal_path", {{"path", odd}}).body, "null");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string seen;
  while (std::chrono::steady_clock::now() < until) {
    seen = std::filesystem::exists(log) ? read_file(log) : "";
    if (seen.find("END\n") != seen.rfind("END\n")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Opened as one argument, a file:// URI, so the opener can't take it for an option or a
  // web address; revealed by opening its folder when no file manager answers.
  const std::string folder = "file://" + (dir / "such%20dir").string();
  EXPECT_NE(seen.find(folder + "/it's%20%22a%22%3B%20rm%20-rf%20x.rpp\nEND\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find(folder + "\nEND\n"), std::string::npos) << seen;
}

TEST(ServeMode, ServesPagesAndEventsOnlyToItsOwnKeyAndHost) {
  ServeProcess app;
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "index.sqlite"));
  EXPECT_TRUE(std::filesystem::is_directory(app.data_dir() / "templates"));
  EXPECT_TRUE(std::filesystem::is_directory(app.data_dir() / "bridge" / "reaper" / "commands"));
  EXPECT_TRUE(std::filesystem::is_directory(app.data_dir() / "bridge" / "reaper" / "results"));
  EXPECT_EQ(app.stderr_text().find("recovered"), std::string::npos);
  // The key as printed is the key the page and its calls send: nothing in it needs escaping.
  EXPECT_EQ(app.key().size(), 32u);
  EXPECT_EQ(app.key().find_first_not_of("0123456789abcdef"), std::string::npos) << app.key();

  EXPECT_EQ(app.post("/invoke/set_theme", R"({"theme":"light"})", {}).status, 403);
  EXPECT_EQ(
      app.post("/invoke/set_theme", R"({"theme":"light"})",
               {{"X-Vellora-Key", std::string(1, app.key()[0] == 'x' ? 'y' : 'x') + app.key().substr(1)}})
          .status,
      403);
  EXPECT_EQ(app.invoke("get_settings").json(), json::object()) << "a refused call runs nothing";
  EXPECT_EQ(app.get("/events?window=main").status, 403);
  EXPECT_EQ(app.get("/index.html", {{"Host", "evil.example:" + std::to_string(app.port())}}).status, 403);
  EXPECT_EQ(app.invoke("app_info").status, 200);

  for (const char* page : {"/", "/index.html", "/assistant.html"}) {
    SCOPED_TRACE(page);
    auto r = app.get(page);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<html"), std::string::npos);
    EXPECT_NE(r.headers["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);
    // The development server's websocket is not the release pages' business.
    EXPECT_NE(r.headers["Content-Security-Policy"].find("connect-src 'self';"), std::string::npos)
        << r.headers["Content-Security-Policy"];
  }
  EXPECT_EQ(app.get("/no-such-file.js").status, 404);

  // Two runs never share a key.
  ServeProcess other;
  EXPECT_NE(other.key(), app.key());
  EXPECT_EQ(other.post("/invoke/app_info", "{}", {{"X-Vellora-Key", app.key()}}).status, 403);

  int status = app.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Runs `vellora --serve` with HOME set to `home` until it ends; returns its exit code and
// standard error.
std::pair<int, std::string> run_to_end(const std::filesystem::path& home, const std::filesystem::path& err) {
  std::string command = "HOME='" + home.string() + "' ASAN_OPTIONS=detect_leaks=0 timeout 60 '" +
                        vellora_binary().string() + "' --serve >/dev/null 2>'" + err.string() + "'";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

TEST(ServeMode, AssetsComeCompressedFromTheBuildAndRepliesGoAsTheyAre) {
  ServeProcess app;
  auto plain = app.get("/index.html", {{"Accept-Encoding", "identity"}});
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(plain.headers["Vary"], "Accept-Encoding");
  struct Case {
    const char* accepted;
    const char* encoding;
  } cases[] = {
      {"gzip, deflate, br, zstd", "br"}, {"gzip", "gzip"},      {"br;q=0, GZIP;q=0.5", "gzip"},
      {"br;q=0.000, gzip;q=0", ""},      {"brotli, xgzip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted);
    auto r = app.get("/index.html", {{"Accept-Encoding", c.accepted}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["Content-Encoding"], c.encoding);
    // The client undoes the encoding: the page is the same page.
    EXPECT_EQ(r.body, plain.body);
  }
  // Replies, refusals and events are never compressed, whatever the client accepts.
  auto reply =
      app.post("/invoke/app_info", "{}", {{"X-Vellora-Key", app.key()}, {"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(reply.json()["platform"], "linux");
  auto refused = app.post("/invoke/app_info", "{}", {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers.count("Content-Encoding"), 0u);
}

TEST(ServeMode, SetupFailuresEndTheProgramWithTheirCause) {
  TempDir dir;
  // The data folder cannot be created under a file.
  write_file(dir / "file-home", "");
  auto [code, err] = run_to_end(dir / "file-home", dir / "err1");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.rfind("Failed to setup app: error encountered during setup hook: creating ", 0), 0u) << err;

  // A catalogue that is a folder cannot be opened; the message carries the context and cause.
  auto data = dir / "home" / ".local" / "share" / "app.vellora.desktop";
  std::filesystem::create_directories(data / "index.sqlite");
  std::tie(code, err) = run_to_end(dir / "home", dir / "err2");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.rfind("Failed to setup app: error encountered during setup hook: opening index " +
                          (data / "index.sqlite").string() + ": ",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.find("opening index", 60), std::string::npos) << "context given twice: " << err;
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// One program per data folder: a second start on the same one says where the first runs and
// ends with a failure; the first keeps serving, and once it has ended the folder is free again.
// The data folder and the catalogue are the user's alone.
TEST(ServeDispatch, OneProgramPerDataFolderWhichIsTheUsersAlone) {
  ServeProcess app;
  std::string command = "env -u XDG_DATA_HOME HOME='" + app.home().string() +
                        "' ASAN_OPTIONS=detect_leaks=0 timeout 60 '" + vellora_binary().string() +
                        "' --serve 2>&1; echo \"exit $?\"";
  std::string said;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(said, "vellora: Vellora already runs on the data folder " + app.data_dir().string() +
                      ": serve mode at http://127.0.0.1:" + std::to_string(app.port()) + "/, process " +
                      std::to_string(app.pid()) + ". Quit that one first.\nexit 1\n");
  EXPECT_EQ(app.invoke("get_settings").status, 200);

  auto mode = [](const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  EXPECT_EQ(mode(app.data_dir()), 0700);
  for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"}) {
    EXPECT_EQ(mode(app.data_dir() / name), 0600) << name;
  }

  std::filesystem::path home = app.home();
  ASSERT_NE(app.stop(SIGTERM), -1);
  ServeProcess next(ServeOptions{home, {}});
  EXPECT_EQ(next.invoke("get_settings").status, 200);
}

}  // namespace
}  // namespace vellora::test
