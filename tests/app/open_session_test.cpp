// Opening a session: handed to Pro Tools when it runs, else to the desktop's opener, which a
// stand-in on PATH records in the serve-mode tests.
#include "app/live/open_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/live/live_state.h"
#include "core/catalog/catalogue.h"
#include "support/fake_ptsl_server.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::failure;
using test::FakePtslServer;

// Makes a file that merely exists: one byte, with its parent folders. The stream is a temporary,
// so the file is written and closed before the function returns. A file already there is
// overwritten.
void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Runs in the process, against a fake scripting server, unlike the other tests here, which start
// the program in serve mode. The live state is what makes Pro Tools count as running.
TEST(OpenSession, ProToolsThatRunsGetsItsSessionAndNothingElseDoes) {
  FakePtslServer server;
  test::TempDir dir;
  AppState state(dir.path(), open_catalogue(dir / "index.sqlite"), server.address());
  {
    // The block ends the lock before open_session is called on the same state.
    std::lock_guard lock(state.live_mutex);
    state.live->running = {"pro-tools", "reaper"};
  }
  auto session = dir / "Song" / "Song 1.ptx";
  touch(session);
  server.play(test::FakeSession{});
  EXPECT_EQ(open_session(state, session.string()), kOpenedInProTools);
  auto requests = server.requests();
  // The last two requests are cut off next. With fewer than two, the unsigned size minus 2 would
  // wrap to a huge number, so the count is checked first.
  ASSERT_GE(requests.size(), 3u);
  // Sent, then confirmed by the session Pro Tools reports open.
  requests.resize(requests.size() - 2);
  EXPECT_EQ(requests.back().command, protools::command::open_session);
  // Parsed before comparing, so spacing in the body doesn't matter, but an extra field would fail.
  EXPECT_EQ(nlohmann::json::parse(requests.back().body),
            (nlohmann::json{{"session_path", session.string()}}));

  // A session that is gone is refused before anything is asked.
  size_t asked = server.requests().size();
  EXPECT_EQ(failure([&] { open_session(state, (dir / "Song" / "Gone.ptx").string()); }), kSessionGone);
  // An empty path gets the same answer as a file that has been deleted.
  EXPECT_EQ(failure([&] { open_session(state, ""); }), kSessionGone);
  EXPECT_EQ(server.requests().size(), asked);
}

TEST(OpenSession, EverythingElseGoesToTheDesktopOpenerAsAFileUri) {
  test::TempDir dir;
  auto bin = dir / "bin";
  auto log = dir / "opened.txt";
  std::filesystem::create_directories(bin);
  {
    // The stream lives in its own block so the script is flushed and closed before it is run;
    // Linux refuses to execute a file that is still open for writing. The script appends each
    // argument on a line of its own, which makes an additional argument visible in the log.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
  }
  // A newly written file isn't executable, and without that permission the search along PATH would
  // pass over it.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::ServeOptions options;
  options.env = {{"PATH", bin.string() + ":" + std::getenv("PATH")}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
  test::ServeProcess app(options);

  // The space and the # are there on purpose: in a URI they must be written %20 and %23, and a
  // bare # would cut the path off and start a fragment.
  auto folder = dir / "Sessions" / "Take #1";
  for (const char* name : {"Mix.rpp", "Song.ptx", "Beat.als"}) touch(folder / name);
  struct Case {
    std::string path;
    int status;
    std::string answer;
  };
  // Nothing is connected in serve mode: REAPER and Pro Tools sessions go to the opener too.
  std::vector<Case> cases = {
      {(folder / "Mix.rpp").string(), 200, kOpening},
      {(folder / "Song.ptx").string(), 200, kOpening},
      {(folder / "Beat.als").string(), 200, kOpening},
      {(folder / "Deleted.rpp").string(), 400, kSessionGone},
  };
  for (const auto& c : cases) {
    auto r = app.invoke("open_session", {{"path", c.path}});
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    EXPECT_EQ(r.json(), c.answer) << c.path;
  }
  // Only the folder part needs escaping; the three file names go into the URI as they are.
  std::string base = "file://" + (dir / "Sessions").string() + "/Take%20%231/";
  std::string want = base + "Mix.rpp\n" + base + "Song.ptx\n" + base + "Beat.als\n";
  // The answers come before the opener has necessarily written its line, so the log is read again
  // every 20 ms, for at most 20 seconds.
  auto until = std::chrono::steady_clock::now() + 20s;
  std::string seen;
  while (std::chrono::steady_clock::now() < until) {
    // Opened anew in each round. While the log doesn't exist yet, the read gives an empty text and
    // the loop goes on.
    std::ifstream in(log);
    seen.assign(std::istreambuf_iterator<char>(in), {});
    if (seen.size() >= want.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  // The opener runs without being waited for, so the three may arrive in any order.
  for (const char* name : {"Mix.rpp", "Song.ptx", "Beat.als"}) {
    EXPECT_NE(seen.find(base + name + "\n"), std::string::npos) << seen;
  }
  // Together with the three searches, the equal length proves there is nothing else in the log,
  // such as a line for Deleted.rpp or a file opened twice.
  EXPECT_EQ(seen.size(), want.size()) << seen;
}

// A serve-mode program whose desktop opener is `opener` (a shell script), with no session bus,
// so folders are shown by opening them.
std::unique_ptr<test::ServeProcess> serve_with_opener(
    const test::TempDir& dir, const std::string& opener,
    std::vector<std::pair<std::string, std::string>> env = {}) {
  // The script stays in the caller's directory, so dir has to outlive the returned process.
  // Callers give only the body of the script; the first line with the shell is added here.
  auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  test::write_file(bin / "xdg-open", "#!/bin/sh\n" + opener);
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::ServeOptions options;
  options.env = {{"PATH", bin.string() + ":" + std::getenv("PATH")}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
  options.env.insert(options.env.end(), env.begin(), env.end());
  return std::make_unique<test::ServeProcess>(options);
}

TEST(OpenSession, AnOpeningThatFailsIsReportedAsAFailure) {
  test::TempDir dir;
  // What xdg-open says and does where no application is set up for a file.
  auto app = serve_with_opener(dir, "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");

  auto mix = dir / "Mix.rpp";
  touch(mix);
  const std::string refused =
      "Couldn't open Mix.rpp: no application here is set up to open .rpp files. Install one (or make one the "
      "default for them), or open it from the application you use.";
  struct Case {
    const char* command;
    std::string path;
    std::string answer;
  };
  // Sheet.txt is never created, so those cases are answered as missing whatever the opener does. A
  // folder gets the sentence about file managers instead of the one about file types. Revealing
  // Mix.rpp means opening its folder, so that failure names the folder to look in.
  for (const Case& c : std::vector<Case>{
           {"open_session", mix.string(), refused},
           {"open_path", mix.string(), refused},
           {"open_path", (dir / "Sheet.txt").string(), "Couldn't open Sheet.txt: it isn't there any more"},
           {"open_path", (dir / "bin").string(),
            "Couldn't open bin: no file manager here opens folders. Open it from the file manager you use."},
           {"reveal_path", (dir / "Sheet.txt").string(), "Couldn't show Sheet.txt: it isn't there any more"},
           {"reveal_path", mix.string(),
            "Couldn't show Mix.rpp: no file manager here opens folders. Look for it in " +
                dir.path().string() + " with the file manager you use."},
       }) {
    auto r = app->invoke(c.command, {{"path", c.path}});
    EXPECT_EQ(r.status, 400) << c.command << " " << c.path << ": " << r.body;
    EXPECT_EQ(r.json(), c.answer) << c.command << " " << c.path;
  }
  // The opener's own words are for the log.
  EXPECT_NE(app->stderr_text().find("vellora: opening " + mix.string() +
                                    ": no method available for opening 'file://" + mix.string() + "'"),
            std::string::npos)
      << app->stderr_text();
}

// Without any opener installed, the answer says so in a sentence and where the file is, never
// the system's "Failed to execute child process".
TEST(OpenSession, WithoutAnOpenerTheAnswerSaysWhereTheFileIs) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "no-programs");
  test::ServeOptions options;
  // PATH is replaced here, not extended as in the other tests: its only folder is empty, so the
  // search for xdg-open finds nothing.
  options.env = {{"PATH", (dir / "no-programs").string()}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
  test::ServeProcess app(options);
  auto mix = dir / "Takes" / "Mix.rpp";
  touch(mix);
  // Names the folder that holds the file, not the file itself, and ends both answers below.
  const std::string where = "It is in " + (dir / "Takes").string() + ".";
  for (const auto& [command, answer] : std::vector<std::pair<std::string, std::string>>{
           {"open_path",
            "Couldn't open Mix.rpp: no program is set up here to open files (xdg-open isn't "
            "installed). " +
                where},
           {"reveal_path",
            "Couldn't show Mix.rpp: no program is set up here to open files and folders "
            "(xdg-open isn't installed). " +
                where}}) {
    auto r = app.invoke(command, {{"path", mix.string()}});
    EXPECT_EQ(r.status, 400) << command << ": " << r.body;
    EXPECT_EQ(r.json(), answer) << command;
  }
}

TEST(OpenSession, OnlySessionsOfAKnownDawAreOpened) {
  test::TempDir dir;
  // This opener succeeds for whatever it is given, so a refusal below can only come from the
  // program's own check.
  auto app = serve_with_opener(dir, "exit 0\n");
  auto plain = dir / "notes.txt";
  touch(plain);
  auto folder = dir / "Song";
  std::filesystem::create_directories(folder);
  // A folder named like a REAPER session. The extension alone would let it through; it must be
  // refused because a .rpp session is a file.
  auto disguised = dir / "Mix.rpp.d";
  std::filesystem::create_directories(disguised / "Mix.rpp");
  // All four paths exist, so none is refused for being gone. The answer carries only the last part
  // of the path.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/etc/passwd", "passwd"},
           {plain.string(), "notes.txt"},
           {folder.string(), "Song"},
           {(disguised / "Mix.rpp").string(), "Mix.rpp"},
       }) {
    auto r = app->invoke("open_session", {{"path", path}});
    EXPECT_EQ(r.status, 400) << path << ": " << r.body;
    EXPECT_EQ(r.json(), name + " " + kNotASession) << path;
  }
  // A bundle of a DAW that keeps its sessions in folders is a session.
  auto bundle = dir / "Tune.logicx";
  // The bundle is empty: being a folder with this extension is enough, and its contents aren't
  // looked at.
  std::filesystem::create_directories(bundle);
  EXPECT_EQ(app->invoke("open_session", {{"path", bundle.string()}}).json(), kOpening);
}

TEST(OpenSession, EveryOpenerRunsInTheLaunchEnvironment) {
  test::TempDir dir;
  auto seen = dir / "env";
  // The script writes the environment to a temporary name and then renames it, so a file under the
  // final name is complete. The name ends in the last part of the argument: opening Mix.rpp leaves
  // "env-Mix.rpp", which keeps the three cases apart.
  auto app = serve_with_opener(dir,
                               "env > '" + seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" +
                                   seen.string() + "-'$(basename \"$1\")\n",
                               {{"PYTHONPATH", "/py"},
                                {"PYTHONHOME", "/py"},
                                {"RESOLVE_SCRIPT_API", "/resolve"},
                                {"LD_LIBRARY_PATH", "/nowhere"},
                                {"LD_AUDIT", "/nowhere/audit.so"},
                                {"GIO_EXTRA_MODULES", "/nowhere"},
                                {"KEPT_FOR_THE_OPENER", "yes"}});
  auto session = dir / "Takes" / "Mix.rpp";
  touch(session);
  auto sheet = dir / "Sheet.pdf";
  touch(sheet);
  struct Case {
    const char* command;
    std::string path;
    std::string opened;  // the name of what the opener is handed
  };
  // Revealing the session hands the opener its folder, so that case leaves "env-Takes" and not a
  // second "env-Mix.rpp".
  for (const Case& c : std::vector<Case>{{"open_session", session.string(), "Mix.rpp"},
                                         {"open_path", sheet.string(), "Sheet.pdf"},
                                         {"reveal_path", session.string(), "Takes"}}) {
    SCOPED_TRACE(c.command);
    auto r = app->invoke(c.command, {{"path", c.path}});
    EXPECT_EQ(r.status, 200) << r.body;
    // The newline in front lets the first variable be found like the others, by a newline and its
    // name.
    std::string env = "\n" + test::read_file(seen.string() + "-" + c.opened);
    // Also guards the checks that follow: with a missing or empty file they would all pass, but
    // this one fails.
    EXPECT_NE(env.find("\nKEPT_FOR_THE_OPENER=yes\n"), std::string::npos) << env;
    // Searching from the start of a line keeps a variable whose name merely ends in one of these
    // from counting.
    for (const char* gone : {"PYTHONPATH=", "PYTHONHOME=", "RESOLVE_SCRIPT_API=", "LD_LIBRARY_PATH=",
                             "LD_AUDIT=", "GIO_EXTRA_MODULES="})
      EXPECT_EQ(env.find(std::string("\n") + gone), std::string::npos) << gone;
  }
}

}  // namespace
}  // namespace vellora
