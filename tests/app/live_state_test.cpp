// The live state: its change test, its JSON, the update that sends "live-changed", and the
// live status thread's pass over real processes, a real status file and a real X server.
#include "app/live/live_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <thread>

#include "app/app_state.h"
#include "app/live/live_status_thread.h"
#include "core/catalog/catalogue.h"
#include "core/daw/linux_processes.h"
#include "platform/front_app.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/tools.h"

// The first tests check the state as plain data: which edits count as a change, the exact JSON,
// and one event for each update that counts. The later ones call LiveStatusPass::run by hand,
// without a thread, so the state and the event count can be read as soon as it returns. A pass
// combines the process list, a front process id supplied by a function, and the bridge's
// status.json into the AppState. RecordingApp keeps the events sent, and the helper classes own
// real child processes that end with the object.
extern char** environ;

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The base state has both a bridge status and a project, so the edits below may dereference them
// without a check.
LiveState with_project() {
  LiveState s;
  ReaperProject p;
  p.name = "Mix.rpp";
  p.path = "/p/Mix.rpp";
  p.tempo = 120;
  p.cursor = 1.5;
  s.reaper = BridgeStatus{"1", 100, p, false};
  return s;
}

TEST(LiveState, ChangeTestCountsWhatTheUserSeesAndNotTheBridgesHeartbeat) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each row of the table
    // can carry its own edit.
    void (*edit)(LiveState&);
    bool changed;
  };
  // Three rows expect no change: time, bridge version and stopped flag. The other rows must count,
  // even a tempo moved from 120 to 120.0000001, because the comparison has no tolerance.
  const Case cases[] = {
      {"status time", [](LiveState& s) { s.reaper->time = 101; }, false},
      {"bridge version", [](LiveState& s) { s.reaper->bridge = "2"; }, false},
      {"stopped flag", [](LiveState& s) { s.reaper->stopped = true; }, false},
      {"cursor", [](LiveState& s) { s.reaper->project->cursor = 1.75; }, true},
      {"tempo by a hair", [](LiveState& s) { s.reaper->project->tempo = 120.0000001; }, true},
      {"tempo NaN", [](LiveState& s) { s.reaper->project->tempo = std::nan(""); }, true},
      {"project gone", [](LiveState& s) { s.reaper->project.reset(); }, true},
      {"status gone", [](LiveState& s) { s.reaper.reset(); }, true},
      {"running", [](LiveState& s) { s.running = {"reaper"}; }, true},
      {"started", [](LiveState& s) { s.started["reaper"] = 5; }, true},
      {"front", [](LiveState& s) { s.front_daw_at = 1; }, true},
      {"empty focus", [](LiveState& s) { s.ui_focus = UiFocus{}; }, true},
      {"connected action", [](LiveState& s) { s.connected.emplace_back().daw = "ardour"; }, true},
      {"pro tools error", [](LiveState& s) { s.protools_error = "x"; }, true},
  };
  for (const auto& c : cases) {
    LiveState before = with_project();
    LiveState after = before;
    c.edit(after);
    EXPECT_EQ(live_state_changed(before, after), c.changed) << c.what;
  }
  // The same object is compared with itself, so the NaN tempo alone makes the result true. While a
  // project reports NaN, each update would count as a change.
  LiveState nan = with_project();
  nan.reaper->project->tempo = std::nan("");
  EXPECT_TRUE(live_state_changed(nan, nan)) << "NaN never equals anything";
}

TEST(LiveState, JsonCarriesEveryKeyInOrder) {
  // The dump is compared as text, so key order is part of the check. Unset values are written as
  // null and times as 0, and no key is left out.
  EXPECT_EQ(live_state_json(LiveState{}).dump(),
            R"({"reaper":null,"protools":null,"protoolsError":null,"running":[],"started":{},"connected":[],)"
            R"("connectErrors":{},"frontDaw":null,"frontDawAt":0,"velloraFrontAt":0,"uiFocus":null})");
  LiveState s = with_project();
  // JSON has no infinity, so the sample rate has to come out as null.
  s.reaper->project->sample_rate = std::numeric_limits<double>::infinity();
  s.ui_focus = UiFocus{"id", std::nullopt};
  // Given with reaper first, the keys come out in alphabetical order.
  s.started = {{"reaper", 7}, {"audacity", 3}};
  Json j = live_state_json(s);
  EXPECT_EQ(j["reaper"].dump(),
            R"({"bridge":"1","time":100,"project":{"name":"Mix.rpp","path":"/p/Mix.rpp","dirty":false,)"
            R"("playState":0,"playing":false,"recording":false,"tempo":120.0,"sampleRate":null,"tracks":0,)"
            R"("cursor":1.5},"stopped":false})");
  EXPECT_EQ(j["started"].dump(), R"({"audacity":3,"reaper":7})");
  EXPECT_EQ(j["uiFocus"].dump(), R"({"projectId":"id","sessionPath":null})");
}

// The order of the members matters: state needs the folder's path and app needs state. Destruction
// runs the other way, so the folder is removed last, after the index inside it is no longer in
// use.
struct Fixture {
  Fixture() : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), "127.0.0.1:1"), app(state) {}
  test::TempDir dir;
  AppState state;
  test::RecordingApp app;
};

TEST(LiveState, UpdatesSendTheEventOnlyWhenSomethingCounts) {
  Fixture f;
  // protools is already unset, so this edit leaves an equal state and sends nothing.
  update_live_state(f.app, [](LiveState& s) { s.protools.reset(); });
  EXPECT_TRUE(f.app.events().empty());
  update_live_state(f.app, [](LiveState& s) { s.running = {"reaper"}; });
  // The second update writes the same list again, so the two calls together send one event.
  update_live_state(f.app, [](LiveState& s) { s.running = {"reaper"}; });
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"live-changed"});
  auto payload = f.app.wait_for("live-changed", [](const Json&) { return true; });
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["running"], Json::array({"reaper"}));
}

TEST(LiveState, LinuxProcessNames) {
  // program is a longer name to go by when the process name is cut short, as in "Ableton Live 1"
  // for "Ableton Live 12 Suite.exe".
  struct Case {
    const char* name;
    const char* program;
    std::optional<Daw> daw;
  };
  // The list's type is spelled out because it can't be deduced from nested braces. The last three
  // rows are near misses: "ardour8" counts as Ardour, but "ardourx" does not, so a matching
  // beginning isn't enough.
  for (const Case& c : std::initializer_list<Case>{
           {"reaper", "", Daw::reaper},
           {"ardour8", "", Daw::ardour},
           {"ArdourGUI", "", Daw::ardour},
           {"Mixbus10", "", Daw::ardour},
           {"audacity", "", Daw::audacity},
           {"bitwig-studio", "", Daw::bitwig},
           {"resolve", "", Daw::resolve},
           {"Ableton Live 1", "Ableton Live 12 Suite.exe", Daw::ableton},
           {"FL64.exe", "", Daw::fl_studio},
           {"reaper.exe", "", Daw::reaper},
           {"live-server", "", std::nullopt},
           {"ardourx", "", std::nullopt},
           {"bash", "", std::nullopt},
       }) {
    EXPECT_EQ(daw_for_linux_process(c.name, c.program), c.daw) << c.name;
  }
}

// A copy of `sleep` under another name, running until the object goes; as the user `as`
// when one is given (which needs root).
class NamedSleep {
 public:
  NamedSleep(const fs::path& folder, const std::string& name, std::optional<uid_t> as = std::nullopt) {
    fs::path copy = folder / name;
    fs::copy_file("/bin/sleep", copy);
    // Another user must be able to run the copy too, so everyone gets the execute bit.
    fs::permissions(copy, fs::perms::all);
    std::string path = copy.string();
    std::vector<char*> argv = {path.data(), const_cast<char*>("60"), nullptr};
    if (!as) {
      if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
      return;
    }
    // Changing user has to happen inside the child before the program is loaded, hence fork and
    // exec here instead of posix_spawn.
    pid_ = ::fork();
    if (pid_ == 0) {
      // The group goes first, because once the user id is dropped the process may no longer change
      // its group. The child leaves through _exit on failure, so it never runs the test program's
      // own cleanup.
      if (::setresgid(*as, *as, *as) != 0 || ::setresuid(*as, *as, *as) != 0) ::_exit(2);
      ::execv(path.c_str(), argv.data());
      ::_exit(3);
    }
  }
  ~NamedSleep() {
    // The guard matters: kill with -1 would signal every process this user may signal. Waiting
    // after the kill keeps a zombie from staying in the process table.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Stays -1 when the process couldn't be started, so tests check it before relying on it. For
  // another user, a positive id only means the fork worked, not that the program is running yet.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(LiveStatusThread, FollowsRunningDawsTheFrontAppAndTheBridgeStatus) {
  Fixture f;
  fs::create_directories(f.dir / "bin");
  int64_t before = std::time(nullptr) - 1;
  NamedSleep reaper(f.dir / "bin", "reaper");
  NamedSleep audacity(f.dir / "bin", "audacity");
  ASSERT_GT(reaper.pid(), 0);
  std::this_thread::sleep_for(100ms);

  std::optional<pid_t> front = audacity.pid();
  // front is captured by reference, so assigning to it later changes what this same pass sees on
  // its next run.
  LiveStatusPass pass([&] { return front; });
  pass.run(f.app);
  LiveState s = copy_live_state(f.state);
  for (const char* key : {"audacity", "reaper"}) {
    EXPECT_NE(std::find(s.running.begin(), s.running.end(), key), s.running.end()) << key;
    // Checked before the lookup below, since operator[] would add a missing key with the value 0
    // and hide the failure.
    ASSERT_TRUE(s.started.contains(key)) << key;
    EXPECT_LE(s.started[key], std::time(nullptr));
  }
  // Another program of the machine may run under the same name since earlier.
  EXPECT_GT(s.started["audacity"], before - 86400 * 365);
  // A fixed order keeps the same set of DAWs equal from pass to pass, so reordering alone can't
  // send an event.
  EXPECT_TRUE(std::is_sorted(s.running.begin(), s.running.end()));
  EXPECT_EQ(s.front_daw, "audacity");
  EXPECT_GT(s.front_daw_at, 0);
  EXPECT_FALSE(s.reaper);
  size_t events = f.app.events().size();
  EXPECT_GE(events, 1u);

  // Nothing new: no event. Vellora in front: only its own time moves.
  pass.run(f.app);
  EXPECT_EQ(f.app.events().size(), events);
  // The test's own process id stands for Vellora being in front. The last DAW in front and its
  // time must survive that.
  front = ::getpid();
  pass.run(f.app);
  LiveState t = copy_live_state(f.state);
  EXPECT_GT(t.vellora_front_at, 0);
  EXPECT_EQ(t.front_daw, "audacity");
  EXPECT_EQ(t.front_daw_at, s.front_daw_at);

  // A fresh status is taken; the bridge's own rewrites alone send nothing.
  ensure_bridge_dirs(f.state.bridge_dir);
  test::write_file(f.state.bridge_dir / "status.json", R"({"bridge":"1","time":1,"project":null})");
  // Counted afresh here, because the pass with Vellora in front may have sent an event of its own.
  size_t seen = f.app.events().size();
  pass.run(f.app);
  EXPECT_TRUE(copy_live_state(f.state).reaper);
  // A status without a project still counts, since the bridge went from absent to present.
  EXPECT_EQ(f.app.events().size(), seen + 1);
  test::write_file(f.state.bridge_dir / "status.json", R"({"bridge":"1","time":2,"project":null})");
  pass.run(f.app);
  EXPECT_EQ(f.app.events().size(), seen + 1);
  // Freshness comes from the file's modification time, not from the "time" field, which was 1 and
  // 2 above. At four seconds old the status is dropped.
  fs::last_write_time(f.state.bridge_dir / "status.json", fs::file_time_type::clock::now() - 4s);
  pass.run(f.app);
  EXPECT_FALSE(copy_live_state(f.state).reaper);
}

TEST(LiveStatusThread, OnlyTheUsersOwnProcessesAreRunningDaws) {
  Fixture f;
  fs::create_directories(f.dir / "bin");
  NamedSleep own(f.dir / "bin", "audacity");
  ASSERT_GT(own.pid(), 0);
  // Listed for the user who runs it, and not for anyone else.
  auto listed = [&](uid_t owner) {
    // A new table is built for each call because the owner it filters by is fixed when it is made.
    ProcessTable table("/proc", owner);
    table.refresh();
    return table.find(own.pid()) != nullptr;
  };
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!listed(::getuid()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(listed(::getuid()));
  EXPECT_FALSE(listed(::getuid() + 1));

  // The checks above hold for any user. What follows needs root to switch user ids, so other runs
  // stop here as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "running a DAW as another user needs root";
  // The other user runs its program from a folder it can reach wherever the checkout lies.
  const fs::path shared = fs::temp_directory_path() / ("vellora-other-user-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Declared before the other user's process, so it is destroyed after it: the process is killed
  // first and then its folder removed. The error code keeps the destructor from throwing.
  struct RemoveShared {
    fs::path folder;
    ~RemoveShared() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } remove_shared{shared};
  NamedSleep others(shared, "ardour", 65534);
  ASSERT_GT(others.pid(), 0);
  // The other user's process is up once its name is the DAW's.
  until = std::chrono::steady_clock::now() + 10s;
  // Between fork and exec the child still carries the test program's name. A pass made that early
  // would find no "ardour" whoever owned the process, and the check below would prove nothing.
  auto others_named = [&] {
    std::ifstream comm(fs::path("/proc") / std::to_string(others.pid()) / "comm");
    std::string name;
    std::getline(comm, name);
    return name == "ardour";
  };
  while (!others_named() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(others_named());
  LiveStatusPass pass([] { return std::optional<pid_t>(); });
  pass.run(f.app);
  LiveState s = copy_live_state(f.state);
  // Both processes are running during this pass and differ in their owner, so finding one and not
  // the other shows the filter at work.
  EXPECT_NE(std::find(s.running.begin(), s.running.end(), "audacity"), s.running.end());
  EXPECT_EQ(std::find(s.running.begin(), s.running.end(), "ardour"), s.running.end());
  EXPECT_FALSE(s.started.contains("ardour"));
}

// An X server of our own on a free display, ended with the object.
class Xvfb {
 public:
  Xvfb() {
    // Starting from the process id keeps test programs running side by side apart: id 1234 gives
    // 90 + 34, so display 124 is tried first. The loop goes on until a server is up or display 999
    // has been tried.
    for (int n = 90 + static_cast<int>(::getpid() % 400); n < 1000 && pid_ <= 0; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (fs::exists(socket) || fs::exists(lock)) continue;
      std::string display = ":" + std::to_string(n);
      // Without -noreset the server forgets every property when its last client leaves.
      const char* argv[] = {"Xvfb", display.c_str(), "-noreset", "-nolisten", "tcp", "-screen",
                            "0",    "320x200x24",    nullptr};
      // A failure to start at all would repeat on every display, so this gives up and leaves the
      // display name empty, which the test checks.
      if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = -1;
        return;
      }
      // The socket appearing means the server accepts clients. 200 rounds of 25 ms allow it about
      // five seconds.
      for (int i = 0; i < 200 && !fs::exists(socket); ++i) {
        // WNOHANG only asks whether the server has already exited, and reaps it if so.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;  // another server took the display first: try the next
          break;
        }
        std::this_thread::sleep_for(25ms);
      }
      if (pid_ > 0) display_ = display;
    }
  }
  ~Xvfb() {
    // SIGTERM rather than SIGKILL lets the server remove its socket and lock file, so the display
    // is free again.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(LiveStatusThread, TheFrontAppComesFromTheWindowManagersHints) {
  ASSERT_TRUE(test::installed({"Xvfb", "xprop", "xwininfo"}));
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  // The prefix is for the X tools run through the shell; setenv below is for FrontApp, which reads
  // this process's own environment. WAYLAND_DISPLAY is cleared so that a Wayland desktop on the
  // machine can't affect the result.
  std::string env = "DISPLAY=" + x.display() + " ";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // The line reads "xwininfo: Window id: 0x…", so the id is the fourth field.
  std::string root = test::run(env + "xwininfo -root | awk '/Window id:/ {print $4}'");
  ASSERT_FALSE(root.empty());
  FrontApp front;
  EXPECT_FALSE(front.pid()) << "no active window yet";
  // The root window stands in for an application's window: it gets the process id and is made
  // the active window.
  test::run(env + "xprop -root -f _NET_WM_PID 32c -set _NET_WM_PID 4242");
  test::run(env + "xprop -root -f _NET_ACTIVE_WINDOW 32x -set _NET_ACTIVE_WINDOW " + root);
  // The answer takes two steps: the root window's active-window property names a window, and that
  // window's own property gives the process id.
  EXPECT_EQ(front.pid(), 4242);
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // The X properties are unchanged, yet with a Wayland display set there is no answer.
  EXPECT_FALSE(front.pid());
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vellora
