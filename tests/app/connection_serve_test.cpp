// The connection monitor through serve mode, with our stand-ins for Ardour's OSC surface and
// Resolve's scripting module beside a process named like the DAW: connected while both are
// there, gone once the process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/catalog/catalogue.h"
#include "core/catalog/settings.h"
#include "support/fake_ardour.h"
#include "support/resolve_fake.h"
#include "support/serve_harness.h"
#include "support/tools.h"

extern char** environ;

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A copy of sleep named `name` under `dir`, running until ended or for two minutes; ended when
// the object goes too, so a failed test leaves no DAW-named process behind for the next.
class NamedProcess {
 public:
  NamedProcess(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    fs::copy_file("/bin/sleep", dir / name, fs::copy_options::overwrite_existing);
    std::string program = (dir / name).string();
    std::vector<char*> argv = {program.data(), const_cast<char*>("120"), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~NamedProcess() { end(); }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  bool running() const { return pid_ > 0; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ConnectionServe, ArdourConnectsThenDisconnects) {
  TempDir home;
  fs::path session = home / "Songs" / "Night Drive";
  write_file(session / "Night Drive.ardour", "<Session/>");
  write_file(home / ".config" / "ardour8" / "recent", "Night Drive\n" + session.string() + "\n");
  FakeArdourSurface surface;
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::create_directories(data);
  {
    auto db = open_catalogue(data / "index.sqlite");
    store_setting(db, "ardour.oscPort", std::to_string(surface.port()));
  }

  ServeProcess app(ServeOptions{home.path(), {}});
  auto events = app.events();
  // Nothing of the four runs yet. A DAW-named process that an earlier test killed may take a
  // moment to leave the process list (which is re-read every few seconds), and the monitor's
  // entry for it a moment more to let its connection go.
  json idle = app.invoke("connections_info").json();
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
       std::chrono::steady_clock::now() < deadline;) {
    bool any = false;
    for (const auto& info : idle)
      any = any || info["running"] == true || !info["connected"].is_null() || !info["error"].is_null();
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    idle = app.invoke("connections_info").json();
  }
  ASSERT_EQ(idle.size(), 4u);
  const std::vector<std::string> keys = {"ableton", "ardour", "audacity", "resolve"};
  for (size_t i = 0; i < keys.size(); ++i) {
    const json& info = idle[i];
    EXPECT_EQ(info["daw"], keys[i]);
    EXPECT_EQ(info["running"], false) << keys[i];
    EXPECT_EQ(info["enabled"], true);
    EXPECT_TRUE(info["connected"].is_null()) << keys[i] << ": " << info["connected"];
    EXPECT_TRUE(info["error"].is_null()) << keys[i] << ": " << info["error"];
    EXPECT_EQ(info["userLibrary"].is_string(), keys[i] == "ableton");
    EXPECT_EQ(info["installed"].is_boolean(), keys[i] == "ableton");
    EXPECT_EQ(info["port"].is_number(), keys[i] == "ardour");
    // python3 is installed wherever the tests run.
    EXPECT_EQ(info["python"].is_string(), keys[i] == "resolve");
  }
  EXPECT_EQ(idle[0]["userLibrary"], (home / "Music" / "Ableton" / "User Library").string());
  EXPECT_EQ(idle[1]["port"], surface.port());

  NamedProcess ardour(home / "bin", "ardour8");
  ASSERT_TRUE(ardour.running());

  auto over_osc = [](const json& connected) {
    return connected.size() == 1 && connected[0]["daw"] == "ardour" && connected[0]["detail"] == "over OSC";
  };
  auto live = wait_connected(*events, over_osc, 30s);
  ASSERT_TRUE(live) << app.stderr_text();
  const json& entry = (*live)["connected"][0];
  EXPECT_EQ(entry["name"], "Night Drive");
  EXPECT_EQ(entry["path"], (session / "Night Drive.ardour").string());
  EXPECT_EQ(entry["tracks"], 3);
  EXPECT_EQ(entry["sampleRate"], 48000);
  EXPECT_EQ(entry["actions"], json::array({"save", "add_marker"}));

  const json info = app.invoke("connections_info").json()[1];
  EXPECT_EQ(info["running"], true);
  EXPECT_EQ(info["connected"], entry);
  EXPECT_TRUE(info["error"].is_null());

  // OSC turned off in Ardour: the entry stays, with the hint beside it.
  surface.set_reply(FakeArdourSurface::Reply::silent);
  auto hinted = wait_connected(
      *events, [](const json& connected) { return connected.size() == 1 && connected[0]["detail"] == ""; },
      30s);
  ASSERT_TRUE(hinted);
  EXPECT_NE((*hinted)["connectErrors"]["ardour"].get<std::string>().find("Open Sound Control"),
            std::string::npos);
  const json off = app.invoke("connections_info").json()[1];
  EXPECT_FALSE(off["connected"].is_null());
  EXPECT_EQ(off["error"], (*hinted)["connectErrors"]["ardour"]);

  ardour.end();
  auto gone = wait_connected(
      *events, [](const json& connected) { return connected.empty(); }, 30s);
  ASSERT_TRUE(gone);
  EXPECT_TRUE((*gone)["connectErrors"].empty());
}

TEST(ConnectionServe, ResolveFoundThroughItsScriptingVariablesConnectsThenDisconnects) {
  ASSERT_TRUE(test::installed({"python3"}));
  TempDir home;
  // Resolve's scripting answers only once it has run a while: the process starts first.
  NamedProcess resolve_process(home / "bin", "resolve");
  ASSERT_TRUE(resolve_process.running());
  FakeResolve resolve(home / "Resolve API");
  const auto scripting = resolve.scripting();
  ServeProcess app(ServeOptions{
      home.path(),
      {{"RESOLVE_SCRIPT_API", scripting.api.string()}, {"RESOLVE_SCRIPT_LIB", scripting.lib.string()}}});
  auto events = app.events();

  auto from_resolve = [](const json& connected) {
    return connected.size() == 1 && connected[0]["daw"] == "resolve";
  };
  auto live = wait_connected(*events, from_resolve, 60s);
  ASSERT_TRUE(live) << app.stderr_text();
  const json& entry = (*live)["connected"][0];
  EXPECT_EQ(entry["name"], "Film");
  EXPECT_EQ(entry["tracks"], 4);
  EXPECT_EQ(entry["detail"], "Timeline 1 \u00b7 Edit page");
  EXPECT_TRUE((*live)["connectErrors"].empty());
  const json info = app.invoke("connections_info").json()[3];
  EXPECT_EQ(info["running"], true);
  EXPECT_EQ(info["connected"], entry);

  resolve_process.end();
  auto gone = wait_connected(
      *events, [](const json& connected) { return connected.empty(); }, 30s);
  ASSERT_TRUE(gone);
  EXPECT_TRUE((*gone)["connectErrors"].empty());
}

TEST(InstalledDawsServe, FindsADesktopEntryInTheUsersDataFolder) {
  TempDir home;
  const fs::path data_home = home / "xdg-data";
  write_file(data_home / "applications" / "org.example.daw.desktop",
             "[Desktop Entry]\nType=Application\nName=Bitwig Studio 5\nExec=true\n");
  ServeProcess app(ServeOptions{home.path(), {{"XDG_DATA_HOME", data_home.string()}}});
  const json keys = app.invoke("detect_installed_daws").json();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "bitwig"), keys.end()) << keys;
}

}  // namespace
}  // namespace vellora::test
