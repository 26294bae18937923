// The Resolve helper run for real under python3 against our stand-in for Resolve's scripting
// module: where and how it is written, its answers, the request exchange with its deadline and
// late answers, timecode to marker frames, and stopping it.
#include "core/connect/resolve/resolve_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/message_of.h"
#include "support/resolve_fake.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora::resolve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeResolve;
using test::message_of;
using test::TempDir;

// Each test gets its own data folder and its own fake Resolve. If python3 is missing, the fatal
// failure in SetUp keeps the test body from running.
class ResolveHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::installed({"python3"})); }
  // The helper sits in an optional because kill_helper_process empties the one it is given.
  std::optional<ResolveHelper> start() {
    std::optional<ResolveHelper> helper;
    helper.emplace(start_resolve_helper(dir / "data", "/usr/bin/python3", resolve.scripting()));
    return helper;
  }
  // The wait is long by default, so a slow interpreter start doesn't fail a test. Tests of the
  // deadline pass a short one.
  Reply status(ResolveHelper& helper, std::chrono::milliseconds wait = 10s) {
    return resolve_request(helper, {{"cmd", "status"}}, wait);
  }

  // Must be declared before resolve, whose initializer uses it. Members are built in this order
  // and destroyed in reverse, so the folder outlasts the fake.
  TempDir dir;
  FakeResolve resolve{dir / "api"};
};

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the set-id and
// sticky bits as well as the permissions.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each case damages what the start before it left behind, and the next start has to repair it.
TEST_F(ResolveHelperTest, HelperIsWrittenIntoAPrivateFolderAndRewrittenWhenItDiffers) {
  const fs::path folder = dir / "data/bridge/resolve";
  const fs::path file = folder / "vellora_resolve.py";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get both paths as
    // arguments.
    void (*spoil)(const fs::path& folder, const fs::path& file);
  };
  // The link in the last case leads to a file with the right text, so comparing the content alone
  // would find nothing to repair. Only a look at the link itself shows the difference.
  const Case cases[] = {
      {"first start", [](const fs::path&, const fs::path&) {}},
      {"folder open to all", [](const fs::path& f, const fs::path&) { ::chmod(f.c_str(), 0777); }},
      {"file changed", [](const fs::path&, const fs::path& p) { test::write_file(p, "import os\n"); }},
      {"file writable by others", [](const fs::path&, const fs::path& p) { ::chmod(p.c_str(), 0666); }},
      {"file replaced by a link",
       [](const fs::path& f, const fs::path& p) {
         fs::remove(p);
         test::write_file(f.parent_path() / "elsewhere.py", std::string(resolve_helper_script()));
         fs::create_symlink(f.parent_path() / "elsewhere.py", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Before the first start there is nothing to spoil.
    if (fs::exists(folder)) c.spoil(folder, file);
    auto helper = start();
    EXPECT_TRUE(status(*helper).ok);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    // 022 are the write bits for group and others. The 0666 set in one of the cases has both, so
    // the file must have been given a new mode.
    EXPECT_EQ(mode_of(file) & 022, 0u);
    EXPECT_EQ(test::read_file(file), resolve_helper_script());
  }
}

// Loose permissions on the user's own folder are repaired, but a link or another user's folder is
// refused and nothing is written there.
TEST_F(ResolveHelperTest, RefusesAHelperFolderThatIsntTheUsersOwn) {
  const fs::path folder = dir / "data/bridge/resolve";
  fs::create_directories(dir / "data/bridge");
  fs::create_directories(dir / "other");
  fs::create_symlink(dir / "other", folder);
  const std::string refused =
      "The Resolve helper's folder " + folder.string() +
      " isn't a folder of yours that only you can open; Vellora won't run a helper from it";
  EXPECT_EQ(message_of([&] { start(); }), refused);
  // Writing through the link would have put the helper here.
  EXPECT_FALSE(fs::exists(dir / "other/vellora_resolve.py"));

  // The link checks above have run by now; only the part with a foreign owner is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::remove(folder);
  fs::create_directories(folder);
  // Root could write into this folder all the same, so the refusal has to come from looking at the
  // owner and not from a failed write.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(message_of([&] { start(); }), refused);
  EXPECT_FALSE(fs::exists(folder / "vellora_resolve.py"));
}

// One helper answers all the cases, so it must ask Resolve afresh for each request and recover
// once scripting is back. The states build on each other: "back on" has to restore the project
// that "no project" took away.
TEST_F(ResolveHelperTest, StatusFollowsWhatResolveShows) {
  auto helper = start();
  struct Case {
    const char* what;
    json state;
    json expected;  // the answer without its id
  };
  const Case cases[] = {
      {"project and timeline",
       {{"page", "fairlight"},
        {"timeline",
         {{"name", "Reel 2"},
          {"audioTracks", 6},
          {"fps", "29.97"},
          {"timecode", "01:00:00;00"},
          {"start", 107892}}}},
       {{"ok", true},
        {"product", "DaVinci Resolve Studio"},
        {"version", "19.1.3"},
        {"page", "fairlight"},
        {"project", "Film"},
        {"timeline", "Reel 2"},
        {"audioTracks", 6},
        {"fps", 29.97}}},
      {"no timeline",
       {{"timeline", nullptr}},
       {{"ok", true},
        {"product", "DaVinci Resolve Studio"},
        {"version", "19.1.3"},
        {"page", "fairlight"},
        {"project", "Film"},
        {"timeline", ""},
        {"audioTracks", nullptr},
        {"fps", nullptr}}},
      {"no project",
       {{"project", nullptr}},
       {{"ok", false}, {"message", "No project is open in Resolve."}, {"error", true}}},
      {"scripting off",
       {{"running", false}},
       {{"ok", false},
        {"message",
         "Resolve didn't answer. In Resolve: Preferences > System > General > External scripting using: "
         "Local "
         "(Resolve Studio)."},
        {"error", true}}},
      {"back on", {{"running", true}, {"project", "Film"}}, {{"ok", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resolve.set(c.state);
    Reply reply = status(*helper);
    EXPECT_EQ(reply.ok, c.expected["ok"].get<bool>());
    // A case that lists no message expects an empty one.
    EXPECT_EQ(reply.message, c.expected.value("message", ""));
    // Only the listed keys are compared, so "back on" can check ok alone. ok and message are
    // members of Reply and were compared above; the others are looked up in fields. The rate goes
    // in as the text "29.97" and must come back as a number.
    for (auto& [key, value] : c.expected.items()) {
      if (key == "ok" || key == "message") continue;
      ASSERT_TRUE(reply.fields.count(key)) << key;
      EXPECT_EQ(reply.fields.at(key), value) << key;
    }
  }
}

// A missing module doesn't keep the helper from starting. It comes back as an ordinary answer with
// ok false, and the helper stays up for the next command.
TEST_F(ResolveHelperTest, WithoutResolvesModuleTheAnswerSaysSo) {
  ResolveScripting nowhere{dir / "no-resolve", dir / "no-resolve/fusionscript.so"};
  auto helper = start_resolve_helper(dir / "data", "/usr/bin/python3", nowhere);
  Reply reply = status(helper);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.message,
      "Resolve's scripting module wasn't found (No module named 'DaVinciResolveScript'). Is DaVinci Resolve "
      "installed?");
  Reply unknown = resolve_command(helper, "dance");
  EXPECT_EQ(unknown.message, "Unknown command");
  // Ids count up from 1 within one helper, and failed requests use one too.
  EXPECT_EQ(unknown.id, 2u);
}

TEST_F(ResolveHelperTest, ALateAnswerIsSkippedByTheNextRequest) {
  auto helper = start();
  // The fake takes a second to answer and the request waits 200 ms, so the deadline passes while
  // the helper is still at work.
  resolve.set({{"delay", 1.0}});
  EXPECT_EQ(message_of([&] { status(*helper, 200ms); }), "Resolve didn't answer in time");
  resolve.set({{"delay", 0}, {"project", "Second"}});
  // The first request's answer (still "Film") arrives meanwhile and must not be taken.
  Reply reply = status(*helper);
  // The answer to request 1 comes first in the pipe. Matching by id passes over it; taking the
  // first line would report the old project.
  EXPECT_EQ(reply.id, 2u);
  EXPECT_EQ(reply.fields.at("project"), "Second");
}

// Output is read only up to a limit, so a helper that keeps writing can't fill the program's
// memory.
TEST_F(ResolveHelperTest, AHelperThatFloodsItsOutputIsStopped) {
  resolve.set({{"on_import", "flood"}});
  auto helper = start();
  EXPECT_EQ(message_of([&] { status(*helper); }),
            "The Resolve helper sent more than Vellora reads at once, so Vellora stopped it");
  // Checked without waiting: by the time the error is reported, the helper has been stopped.
  EXPECT_TRUE(helper->exited());
  EXPECT_EQ(message_of([&] { status(*helper); }), "The Resolve helper stopped");
}

TEST_F(ResolveHelperTest, AnotherPythonsSettingsDontReachTheHelper) {
  ::setenv("PYTHONHOME", (dir / "elsewhere").c_str(), 1);
  ::setenv("PYTHONSTARTUP", (dir / "startup.py").c_str(), 1);
  // A process gets its environment when it starts, so the variables need to be set only around
  // this call. A PYTHONHOME without a Python library in it would keep the interpreter from
  // starting.
  auto helper = start();
  ::unsetenv("PYTHONHOME");
  ::unsetenv("PYTHONSTARTUP");
  Reply reply = status(*helper);
  EXPECT_TRUE(reply.ok) << reply.message;
}

// Starting doesn't throw when the interpreter exits at once. The first request reports it, with
// the one line of the error output that tells the most.
TEST_F(ResolveHelperTest, AHelperThatEndsAtOnceSaysWhyItCouldntStart) {
  struct Case {
    const char* error_output;  // what the interpreter writes before it exits
    const char* message;
  };
  // A single line is used as it is. In the second case the "Fatal Python error" line is chosen
  // although another line follows it, and from a traceback comes its last line, which names the
  // exception.
  const Case cases[] = {
      {"boom: no Python here\n", "The Resolve helper couldn't start: boom: no Python here"},
      {"Python path configuration:\n  PYTHONHOME = '/x'\nFatal Python error: init_fs_encoding: failed\n"
       "Python runtime state: core initialized\n",
       "The Resolve helper couldn't start: Fatal Python error: init_fs_encoding: failed"},
      {"Traceback (most recent call last):\n  File \"vellora_resolve.py\", line 8, in <module>\n"
       "ImportError: bad magic number\n",
       "The Resolve helper couldn't start: ImportError: bad magic number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_output);
    const fs::path python = dir / "python3";
    // A shell script takes the interpreter's place. The quotes around /x in the second text end
    // and reopen the shell's own quotes and so vanish from the output, which doesn't matter
    // because that line isn't part of the message.
    test::write_file(python, "#!/bin/sh\nprintf '%s' '" + std::string(c.error_output) + "' >&2\nexit 1\n");
    ASSERT_EQ(::chmod(python.c_str(), 0755), 0);
    auto helper = start_resolve_helper(dir / "data", python, resolve.scripting());
    EXPECT_EQ(message_of([&] { status(helper); }), c.message);
  }
}

// SIGKILL can't be caught, so no handler or destructor in the program can be what ends the helper
// in that case.
TEST_F(ResolveHelperTest, TheHelperEndsWhenTheProgramEndsHoweverItEnds) {
  // Resolve's module hangs on import, so the helper reads no more requests and notices nothing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  resolve.set({{"on_import", "hang"}});
  for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    pid_t helper_pid = 0;
    // The statement runs in a child process that starts its own helper, prints the helper's pid to
    // stderr and dies by the signal without running destructors. The matcher reads the pid back
    // from that output, as the child's variables are lost to this process.
    EXPECT_EXIT(
        {
          auto helper = start();
          EXPECT_EQ(message_of([&] { status(*helper, 300ms); }), "Resolve didn't answer in time");
          std::fprintf(stderr, "helper %d\n", static_cast<int>(helper->pid()));
          std::signal(signal, SIG_DFL);
          std::raise(signal);
        },
        ::testing::KilledBySignal(signal), ::testing::Truly([&](const std::string& output) {
          // find gives npos when the text is missing. min turns that into the end of the string,
          // so sscanf reads nothing and the match fails instead of running past the output.
          return std::sscanf(output.c_str() + std::min(output.size(), output.find("helper ")), "helper %d",
                             &helper_pid) == 1;
        }));
    // The death test's own process runs this body again up to its statement: nothing here may
    // end the body early.
    EXPECT_GT(helper_pid, 0);
    // Without a pid there is nothing to wait for, and the kill below would signal this test's own
    // process group if given 0.
    if (helper_pid <= 0) continue;
    // Gone, or left as a zombie for whoever inherited it to collect.
    auto ended = [&] {
      std::ifstream stat("/proc/" + std::to_string(helper_pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      // The line reads like "123 (python3) Z 1 ...". The name in brackets may itself contain a
      // bracket, so the state letter is looked for after the last one.
      const size_t close = text.rfind(')');
      return !stat || close == std::string::npos || text.compare(close, 3, ") Z") == 0;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended());
    // Keeps a hanging helper from outliving a failed test.
    if (!ended()) ::kill(helper_pid, SIGKILL);
  }
}

// The marker's frame is the playhead's frame less the timeline's start, and never below 0: 10;12
// is 10 * 30 + 12 = 312, and a start of 400 gives 0. A semicolon means drop-frame, which skips two
// numbers a minute except every tenth: 00:10:00;00 is 18000 - 9 * 2 = 17982. At 59.94 four are
// skipped, so 00:01:00;04 is 3604 - 4 = 3600.
TEST_F(ResolveHelperTest, MarkerGoesToThePlayheadsFrameFromTheTimelineStart) {
  auto helper = start();
  struct Case {
    const char* timecode;
    const char* fps;
    int start;
    int frame;
  };
  // With colons no numbers are skipped and the rate is rounded up to a whole one, so 23.976 counts
  // 24 frames a second. In the 24 fps case one hour is 86400 frames, which the start takes away
  // again, leaving 10 * 24 + 12 = 252.
  const Case cases[] = {
      {"00:00:10;12", "29.97", 0, 312},    {"00:00:10;12", "29.97", 400, 0},
      {"00:01:00;02", "29.97", 0, 1800},   // ;00 and ;01 are skipped
      {"00:10:00;00", "29.97", 0, 17982},  // every tenth minute keeps them
      {"01:00:00;00", "29.97", 107892, 0}, {"01:00:10;12", "29.97", 107892, 312},
      {"00:01:00;04", "59.94", 0, 3600},   {"00:01:00:00", "29.97", 0, 1800},  // non-drop at 29.97
      {"01:00:10:12", "24", 86400, 252},   {"00:00:01:00", "23.976", 0, 24},
      {"00:00:02:00", "", 0, 48},  // no rate: 24
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timecode + std::string(" at ") + c.fps);
    resolve.set({{"timeline",
                  {{"name", "T"},
                   {"audioTracks", 1},
                   {"fps", c.fps},
                   {"timecode", c.timecode},
                   {"start", c.start}}}});
    Reply reply = resolve_command(*helper, "marker", std::pair<std::string, std::string>("name", "Chorus"));
    EXPECT_TRUE(reply.ok) << reply.message;
    // The fake keeps the calls of all cases, so the last one belongs to this case.
    EXPECT_EQ(resolve.calls_of("AddMarker").back(),
              json({c.frame, "Blue", "Chorus", "Added from Vellora", 1}));
  }
}

TEST_F(ResolveHelperTest, AHelperThatEndedIsNoticedAndAStoppedOneIsGone) {
  auto helper = start();
  const pid_t pid = helper->pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The signal takes effect some time after kill returns, so the exit is polled for.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!helper->exited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(helper->exited());
  // The request fails while writing to a pipe that nobody reads any more. That must arrive as an
  // error, not as a SIGPIPE that would end this process.
  EXPECT_EQ(message_of([&] { status(*helper); }), "The Resolve helper stopped: Broken pipe");
  kill_helper_process(helper);
  EXPECT_FALSE(helper);

  auto running = start();
  // Noted now because stopping the helper empties the optional.
  const pid_t second = running->pid();
  kill_helper_process(running);
  EXPECT_FALSE(running);
  // Killed and its exit collected: nothing is left of the process, not even a zombie.
  EXPECT_EQ(::kill(second, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // Stopping a helper that is already gone must do nothing.
  kill_helper_process(running);
}

// An answer is a JSON object with a boolean ok. The message may be missing, and the id may be
// missing or null, but an id that is present must be a whole number from 0 up. Other lines, such
// as a traceback, give no reply, so the reader can pass over them.
TEST(ResolveReply, ReadsAnswerLinesAndPassesOverOthers) {
  struct Case {
    const char* line;
    bool reads;
    std::optional<uint64_t> id;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {R"({"ok": true, "message": "Saved.", "id": 3})", true, 3, true, "Saved."},
      {R"({"ok": false, "id": null})", true, std::nullopt, false, ""},
      {R"({"ok": true})", true, std::nullopt, true, ""},
      {R"({"message": "x", "id": 1})", false, {}, false, ""},
      {R"({"ok": "yes", "id": 1})", false, {}, false, ""},
      {R"({"ok": true, "id": "1"})", false, {}, false, ""},
      {R"({"ok": true, "id": -1})", false, {}, false, ""},
      {R"({"ok": true, "id": 1.5})", false, {}, false, ""},
      {R"({"ok": true, "message": 2})", false, {}, false, ""},
      {R"([true])", false, {}, false, ""},
      {R"({"ok": true} x)", false, {}, false, ""},
      {"Traceback (most recent call last):", false, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto reply = parse_reply(c.line);
    ASSERT_EQ(reply.has_value(), c.reads);
    if (!reply) continue;
    EXPECT_EQ(reply->id, c.id);
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->message, c.message);
  }
  // A key that occurs twice doesn't spoil the answer, but its name is kept in the reply so the
  // caller can tell.
  auto status = parse_reply(R"({"ok": true, "id": 1, "page": "edit", "page": "color"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->repeated_key, "page");
}

// Each variable is judged by itself: an absolute path is used, while an unset, empty or relative
// one gives way to the standard place. So the third case takes its folder from the environment and
// its library from the standard paths.
TEST(ResolveScriptingPlace, ResolvesOwnVariablesCountWhenTheyHoldAbsolutePaths) {
  struct Case {
    const char* api;  // nullptr: unset
    const char* lib;
    ResolveScripting expected;
  };
  const ResolveScripting standard{"/opt/resolve/Developer/Scripting",
                                  "/opt/resolve/libs/Fusion/fusionscript.so"};
  const Case cases[] = {
      {nullptr, nullptr, standard},
      {"/srv/resolve/Scripting",
       "/srv/resolve/fusionscript.so",
       {"/srv/resolve/Scripting", "/srv/resolve/fusionscript.so"}},
      {"/srv/resolve/Scripting", nullptr, {"/srv/resolve/Scripting", standard.lib}},
      {"", "Scripting/fusionscript.so", standard},
      {"Developer/Scripting", "", standard},
  };
  for (const auto& c : cases) {
    // Unsets as well as sets, so a value from the case before can't leak into this one.
    auto put = [](const char* name, const char* value) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    };
    put("RESOLVE_SCRIPT_API", c.api);
    put("RESOLVE_SCRIPT_LIB", c.lib);
    const ResolveScripting found = default_resolve_scripting();
    EXPECT_EQ(found.api, c.expected.api) << (c.api ? c.api : "unset");
    EXPECT_EQ(found.lib, c.expected.lib) << (c.lib ? c.lib : "unset");
  }
  ::unsetenv("RESOLVE_SCRIPT_API");
  ::unsetenv("RESOLVE_SCRIPT_LIB");
}

}  // namespace
}  // namespace vellora::resolve
