// The Pro Tools commands: in the process against a fake scripting server with a Pro Tools
// session in the live state, and through serve mode, where nothing fills the live state yet.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/commands/protools.h"
#include "app/live/live_state.h"
#include "app/protools/client.h"
#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"
#include "support/fake_ptsl_server.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::failure;
using test::FakePtslServer;

// An application state whose client talks to `address`, with Pro Tools showing `session`.
struct StateFixture {
  explicit StateFixture(const std::string& address)
      : state(dir.path(), open_catalogue(dir / "index.sqlite"), address) {
    state.ptsl.lock()->timings.poll_interval = 5ms;
  }
  void show(std::optional<ProToolsState> session, std::vector<std::string> running = {"pro-tools"},
            std::optional<std::string> error = std::nullopt) {
    std::lock_guard lock(state.live_mutex);
    state.live->running = std::move(running);
    state.live->protools = std::move(session);
    state.live->protools_error = std::move(error);
  }
  test::TempDir dir;
  AppState state;
};

const ProToolsState kSong{"Song", "/Volumes/Work/Song/Song.ptx", true, false, 48000};

TEST(ProToolsCommands, InfoReportsTheLiveStateAndTheSwitch) {
  FakePtslServer server;
  StateFixture f(server.address());
  EXPECT_EQ(protools_info(f.state).dump(),
            R"({"running":false,"connected":false,"enabled":true,"error":null,"session":null})");
  f.show(kSong, {"reaper", "pro-tools"}, "Pro Tools didn't answer in time");
  EXPECT_EQ(
      protools_info(f.state).dump(),
      R"({"running":true,"connected":true,"enabled":true,"error":"Pro Tools didn't answer in time",)"
      R"("session":{"name":"Song","path":"/Volumes/Work/Song/Song.ptx","playing":true,"recording":false,)"
      R"("sampleRate":48000}})");
  for (const auto& [value, enabled] : std::vector<std::pair<std::string, bool>>{
           {"false", false}, {"False", true}, {"0", true}, {"", true}}) {
    {
      std::lock_guard lock(f.state.db_mutex);
      store_setting(f.state.db, "protools.enabled", value);
    }
    EXPECT_EQ(protools_info(f.state)["enabled"], enabled) << value;
  }
  // It asks Pro Tools nothing.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ProToolsCommands, InfoTakesTheLiveStateBeforeTheConnection) {
  StateFixture f("127.0.0.1:1");
  f.show(kSong);
  std::unique_lock db(f.state.db_mutex);
  auto info = std::async(std::launch::async, [&] { return protools_info(f.state); });
  // While the connection is held elsewhere the command waits for it holding the live state.
  auto until = std::chrono::steady_clock::now() + 20s;
  bool live_held = false;
  while (!live_held && std::chrono::steady_clock::now() < until) {
    if (f.state.live_mutex.try_lock()) {
      f.state.live_mutex.unlock();
      std::this_thread::sleep_for(1ms);
    } else {
      live_held = true;
    }
  }
  EXPECT_TRUE(live_held);
  db.unlock();
  EXPECT_EQ(info.get()["connected"], true);
}

TEST(ProToolsCommands, MixSources) {
  FakePtslServer server;
  server.script(128,
                {answer(3, R"({"source_list":["Out 1-2"]})"), answer(3, R"({"source_list":["Bus 3-4"]})")});
  StateFixture f(server.address());
  EXPECT_EQ(failure([&] { protools_mix_sources(f.state); }), "Open a session in Pro Tools first.");
  EXPECT_TRUE(server.requests().empty());
  f.show(kSong);
  EXPECT_EQ(protools_mix_sources(f.state).dump(), R"([["output","Out 1-2"],["bus","Bus 3-4"]])");
  server.stop();
  // A Pro Tools that stopped answering lists nothing, without an error.
  EXPECT_EQ(protools_mix_sources(f.state).dump(), "[]");
}

TEST(ProToolsCommands, SessionInfoOnlyForTheSessionProToolsHasOpen) {
  FakePtslServer server;
  server.script(3, {answer(3, R"({"track_list":[{"name":"Kick","type":"TT_Audio"}]})")});
  server.script(30, {answer(3, R"({"session_info":"MARKERS LISTING\n1\t1|1|000\t0\tSamples\tIntro\n"})")});
  StateFixture f(server.address());
  const std::string refused = "Open this session in Pro Tools to see its tracks, media and plug-ins.";
  EXPECT_EQ(failure([&] { protools_session_info(f.state, kSong.path); }), refused);
  f.show(kSong);
  EXPECT_EQ(failure([&] { protools_session_info(f.state, "/Volumes/Work/Song/song.ptx"); }), refused);
  EXPECT_EQ(failure([&] { protools_session_info(f.state, "/Volumes/Work/Song/./Song.ptx"); }), refused);
  EXPECT_TRUE(server.requests().empty());
  // Pro Tools switched to another session since the live state looked: nothing of it is shown.
  server.play(test::FakeSession{"/Volumes/Work/Other/Other.ptx", {}, {}});
  EXPECT_EQ(failure([&] { protools_session_info(f.state, kSong.path); }), refused);
  EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 43, 42}));
  server.switch_to(kSong.path);
  EXPECT_EQ(protools_session_info(f.state, kSong.path).dump(),
            R"({"tracks":[{"name":"Kick","kind":"Audio","muted":false,"inactive":false,"hidden":false}],)"
            R"("media":[],"plugins":[],"markers":["Intro"]})");
  EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 43, 42, 43, 42, 3, 16, 30}));

  server.stop();
  EXPECT_EQ(failure([&] { protools_session_info(f.state, kSong.path); }), kProToolsClosedConnection);
}

TEST(ProToolsCommands, SessionInfoHoldsTheClientForAllThreeRequestsAndNotTheLiveState) {
  FakePtslServer server;
  server.play(test::FakeSession{kSong.path, {}, {}});
  server.script(3, {answer(3, R"({"track_list":[]})")});
  StateFixture f(server.address());
  f.show(kSong);
  std::future<nlohmann::ordered_json> info;
  {
    auto held = f.state.ptsl.lock();
    info = std::async(std::launch::async, [&] { return protools_session_info(f.state, kSong.path); });
    // Waiting for the client, it keeps the live state free.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (f.state.ptsl.queue_length() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(f.state.ptsl.queue_length(), 2u);
    EXPECT_TRUE(f.state.live_mutex.try_lock());
    f.state.live_mutex.unlock();
    EXPECT_TRUE(server.requests().empty());
  }
  EXPECT_EQ(info.get()["tracks"].size(), 0u);
  EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 43, 42, 3, 16, 30}));
}

// Through serve mode the live state holds no Pro Tools session, so the commands answer at
// once and nothing reaches the scripting server at the address the user set.
TEST(ProToolsServe, CommandsAnswerWithoutAProToolsSession) {
  FakePtslServer server;
  test::TempDir home;
  {
    test::ServeProcess first({home.path(), {}});
    ASSERT_EQ(first.invoke("set_setting", {{"key", "protools.address"}, {"value", server.address()}}).status,
              200);
  }
  test::ServeProcess app({home.path(), {}});
  auto start = std::chrono::steady_clock::now();
  auto info = app.invoke("protools_info");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"running":false,"connected":false,"enabled":true,"error":null,"session":null})");
  auto mix = app.invoke("protools_mix_sources");
  EXPECT_EQ(mix.status, 400);
  EXPECT_EQ(mix.json(), "Open a session in Pro Tools first.");
  auto session = app.invoke("protools_session_info", {{"path", "/Volumes/Work/Song/Song.ptx"}});
  EXPECT_EQ(session.status, 400);
  EXPECT_EQ(session.json(), "Open this session in Pro Tools to see its tracks, media and plug-ins.");
  // Each within the connect time-out, though none of them has to connect at all.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * 800ms);
  EXPECT_TRUE(server.requests().empty());

  ASSERT_EQ(app.invoke("set_setting", {{"key", "protools.enabled"}, {"value", "false"}}).status, 200);
  EXPECT_EQ(app.invoke("protools_info").json()["enabled"], false);
}

// Whether the serve process `pid` has mapped a shared object whose path holds `name`.
bool maps(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(in, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Serve mode starts without gRPC and loads the Pro Tools object beside the program only once a
// Pro Tools runs, then follows its session through it.
TEST(ProToolsLoading, TheWireIsLoadedOnlyWhenProToolsRuns) {
  FakePtslServer server;
  server.script(43, {answer(3, R"({"session_path":{"path":"/Work/Song/"}})")});
  server.script(42, {answer(3, R"({"session_name":"Song"})")});
  server.script(35, {answer(3, R"({"sample_rate":"SR_48000"})")});
  test::TempDir home;
  {
    test::ServeProcess first({home.path(), {}});
    ASSERT_EQ(first.invoke("set_setting", {{"key", "protools.address"}, {"value", server.address()}}).status,
              200);
  }
  test::ServeProcess app({home.path(), {}});
  ASSERT_EQ(app.invoke("app_info").status, 200);
  // A cycle of the live task with no Pro Tools running.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(maps(app.pid(), "libvellora-protools"));
  EXPECT_FALSE(maps(app.pid(), "libgrpc"));
  EXPECT_TRUE(server.requests().empty());

  std::filesystem::create_directories(home / "bin");
  // Pro Tools runs on Linux only under Wine, where its process carries the Windows program's name.
  std::filesystem::copy_file("/bin/sleep", home / "bin" / "Pro Tools.exe");
  std::string sleeper = (home / "bin" / "Pro Tools.exe").string();
  std::vector<char*> argv = {sleeper.data(), const_cast<char*>("60"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, sleeper.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  nlohmann::json info;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    info = app.invoke("protools_info").json();
    if (!info.value("session", nlohmann::json()).is_null()) break;
    std::this_thread::sleep_for(250ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(info["session"]["name"], "Song") << info.dump();
  EXPECT_TRUE(maps(app.pid(), "libvellora-protools"));
}

}  // namespace
}  // namespace vellora
