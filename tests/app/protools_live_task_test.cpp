// Following Pro Tools for the live state, against the fake scripting server: when it asks,
// what it writes, and what a Pro Tools that stops answering leaves behind.
#include "app/live/protools_live_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/live/live_state.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"
#include "support/fake_ptsl_server.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::FakeAnswer;
using test::FakePtslServer;

// A limit no answer of the fake server comes near, and one a silent server runs into soon.
constexpr ProToolsLiveTiming kTiming{10s, 1500ms, 4000ms};
constexpr ProToolsLiveTiming kImpatient{1s, 1500ms, 4000ms};

struct Fixture {
  explicit Fixture(const std::string& address)
      : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), address), app(state) {
    state.ptsl.lock()->timings.poll_interval = 5ms;
  }
  void run(std::vector<std::string> running) {
    std::lock_guard lock(state.live_mutex);
    state.live->running = std::move(running);
  }
  void set_enabled(const std::string& value) {
    std::lock_guard lock(state.db_mutex);
    store_setting(state.db, "protools.enabled", value);
  }
  LiveState live() { return copy_live_state(state); }
  test::TempDir dir;
  AppState state;
  test::RecordingApp app;
};

void script_session(FakePtslServer& server) {
  server.script(43, {answer(3, R"({"session_path":{"path":"/Work/Song/"}})")});
  server.script(42, {answer(3, R"({"session_name":"Song"})")});
  server.script(35, {answer(3, R"({"sample_rate":"SR_48000"})")});
}

TEST(ProToolsLiveTask, AsksOnlyWhileProToolsRunsAndFollowingIsOn) {
  FakePtslServer server;
  script_session(server);
  Fixture f(server.address());
  ProToolsLiveTask task(kTiming);

  EXPECT_EQ(task.cycle(f.app), 4000ms);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(f.app.events().empty());

  f.run({"pro-tools", "reaper"});
  EXPECT_EQ(task.cycle(f.app), 1500ms);
  LiveState live = f.live();
  ASSERT_TRUE(live.protools);
  EXPECT_EQ(live.protools->name, "Song");
  EXPECT_EQ(live.protools->path.rfind("/Work/Song/", 0), 0u) << live.protools->path;
  EXPECT_FALSE(live.protools_error);
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"live-changed"});
  size_t asked = server.requests().size();

  // Only "false" turns following off; it clears the session and still paces at 1.5 s.
  for (const auto& [value, follows] :
       std::vector<std::pair<std::string, bool>>{{"False", true}, {"0", true}, {"false", false}}) {
    f.set_enabled(value);
    EXPECT_EQ(task.cycle(f.app), 1500ms) << value;
    EXPECT_EQ(f.live().protools.has_value(), follows) << value;
    EXPECT_EQ(server.requests().size() > asked, follows) << value;
    asked = server.requests().size();
  }
  f.set_enabled("true");
  server.script(43, {answer(4, "", R"({"errors":[{"command_error_message":"No session is open"}]})")});
  task.cycle(f.app);
  EXPECT_FALSE(f.live().protools);
  EXPECT_FALSE(f.live().protools_error);
}

TEST(ProToolsLiveTask, APeerThatIsNotListeningIsReportedOnce) {
  Fixture f("127.0.0.1:" + std::to_string(test::closed_port()));
  f.run({"pro-tools"});
  ProToolsLiveTask task(kTiming);
  task.cycle(f.app);
  task.cycle(f.app);
  LiveState live = f.live();
  EXPECT_FALSE(live.protools);
  ASSERT_TRUE(live.protools_error);
  EXPECT_EQ(live.protools_error->rfind("Pro Tools isn't listening for scripting", 0), 0u)
      << *live.protools_error;
  // The same failure twice sends one event.
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"live-changed"});
}

TEST(ProToolsLiveTask, ASilentProToolsIsGivenUpOnAndConnectedAfresh) {
  FakePtslServer server;
  script_session(server);
  FakeAnswer stall;
  stall.stall = true;
  server.script(43, {stall, answer(3, R"({"session_path":{"path":"/Work/Song/"}})")});
  Fixture f(server.address());
  f.run({"pro-tools"});
  ProToolsLiveTask impatient(kImpatient);
  ProToolsLiveTask task(kTiming);

  auto started = std::chrono::steady_clock::now();
  impatient.cycle(f.app);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  LiveState live = f.live();
  EXPECT_FALSE(live.protools);
  EXPECT_EQ(live.protools_error, std::optional<std::string>(kProToolsNoAnswer));

  task.cycle(f.app);
  live = f.live();
  ASSERT_TRUE(live.protools);
  EXPECT_FALSE(live.protools_error);
  // The second cycle registered again: the first one's connection was dropped.
  EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 43, 70, 43, 42, 59, 35}));
  // The client's own limits are back as they were.
  EXPECT_EQ(f.state.ptsl.lock()->timings.call_timeout, PtslTimings{}.call_timeout);
}

TEST(ProToolsLiveTask, WaitingForAnotherUserOfTheClientIsNotCountedAgainstTheLimit) {
  FakePtslServer server;
  script_session(server);
  Fixture f(server.address());
  f.run({"pro-tools"});
  ProToolsLiveTask task(ProToolsLiveTiming{2s, 1500ms, 4000ms});
  std::future<std::chrono::milliseconds> cycle;
  {
    auto held = f.state.ptsl.lock();
    cycle = std::async(std::launch::async, [&] { return task.cycle(f.app); });
    auto until = std::chrono::steady_clock::now() + 20s;
    while (f.state.ptsl.queue_length() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    // A long action holds Pro Tools for longer than the task's limit.
    std::this_thread::sleep_for(3s);
  }
  cycle.get();
  LiveState live = f.live();
  EXPECT_TRUE(live.protools);
  EXPECT_FALSE(live.protools_error);
}

}  // namespace
}  // namespace vellora
