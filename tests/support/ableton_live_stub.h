#pragma once
// Runs the installed Vellora control surface for real under python3, inside our stand-ins for
// Live's modules (tests/support/ableton_live/), for as long as the object lives.
//
//   StubLive live(dir / "live", user_library, {.tracks = {"Kick", "Bass"}});
//   ... read_ableton_status(bridge) ... bridge_send_command(bridge, "ping", {}, 6s) ...
//   live.stop();  live.log()  // one JSON array per effect in Live

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace vellora::test {

struct StubLiveCue {
  std::string name{};
  double time = 0.0;
};

struct StubLiveOptions {
  std::string framework = "v2";  // or "legacy"
  std::vector<int> version = {12, 1, 5};
  bool can_import = true;
  double tempo = 120.0;
  bool playing = false;
  bool record_mode = false;
  double song_time = 0.0;
  std::vector<std::string> tracks{};
  std::vector<std::string> returns{};
  std::vector<StubLiveCue> cues{};
};

inline constexpr const char* kPython3 = "/usr/bin/python3";

inline bool have_python3() {
  return ::access(kPython3, X_OK) == 0;
}

class StubLive {
 public:
  StubLive(std::filesystem::path control, const std::filesystem::path& user_library, const StubLiveOptions& o)
      : control_(std::move(control)) {
    std::filesystem::create_directories(control_);
    nlohmann::json config = {
        {"control", control_.string()}, {"remoteScripts", (user_library / "Remote Scripts").string()},
        {"framework", o.framework},     {"version", o.version},
        {"canImport", o.can_import},    {"tempo", o.tempo},
        {"playing", o.playing},         {"recordMode", o.record_mode},
        {"songTime", o.song_time},      {"tracks", o.tracks},
        {"returns", o.returns},         {"cues", nlohmann::json::array()}};
    for (const auto& cue : o.cues) config["cues"].push_back({{"name", cue.name}, {"time", cue.time}});
    write_file(control_ / "config.json", config.dump());
    std::string host = std::string(VELLORA_SOURCE_DIR) + "/tests/support/ableton_live_host.py";
    std::string config_path = (control_ / "config.json").string();
    // -B: no compiled copies written into the source tree or the User Library.
    std::vector<char*> argv = {const_cast<char*>(kPython3), const_cast<char*>("-B"), host.data(),
                               config_path.data(), nullptr};
    if (::posix_spawn(&pid_, kPython3, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~StubLive() { stop(); }
  StubLive(const StubLive&) = delete;
  StubLive& operator=(const StubLive&) = delete;

  bool running() const { return pid_ > 0; }

  // Asks Live to unload the script (which writes its last status), then waits for it.
  void stop() {
    if (pid_ <= 0) return;
    write_file(control_ / "stop", "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  // What happened in Live, one JSON array per line.
  std::string log() const {
    std::error_code ec;
    if (!std::filesystem::exists(control_ / "log.txt", ec)) return {};
    return read_file(control_ / "log.txt");
  }

 private:
  std::filesystem::path control_;
  pid_t pid_ = -1;
};

}  // namespace vellora::test
