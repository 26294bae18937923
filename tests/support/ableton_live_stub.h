#pragma once
// Runs the installed Vellora control surface for real under python3, inside our stand-ins for
// Live's modules (tests/support/ableton_live/), for as long as the object lives.
//
//   StubLive live(dir / "live", user_library, {.tracks = {"Kick", "Bass"}});
//   ... read_ableton_status(bridge) ... bridge_send_command(bridge, "ping", {}, 6s) ...
//   live.stop();  live.log()  // one JSON array per effect in Live

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/stub_host.h"
#include "support/temp_dir.h"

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
  // How Live's locator toggle behaves: "toggle", "ignore" (no locator) or "late" (placed half a
  // beat after the playhead the script read).
  std::string set_cue = "toggle";
  // How Live's calls that make tracks and clips behave: "does", or "claims" (they return as if
  // done and change nothing).
  std::string calls = "does";
};

inline constexpr const char* kPython3 = "/usr/bin/python3";

inline bool have_python3() {
  return ::access(kPython3, X_OK) == 0;
}

class StubLive : public StubHost {
 public:
  StubLive(std::filesystem::path folder, const std::filesystem::path& user_library, const StubLiveOptions& o)
      : StubHost(std::move(folder)) {
    nlohmann::json config = {
        {"control", control().string()}, {"remoteScripts", (user_library / "Remote Scripts").string()},
        {"framework", o.framework},      {"version", o.version},
        {"canImport", o.can_import},     {"tempo", o.tempo},
        {"playing", o.playing},          {"recordMode", o.record_mode},
        {"songTime", o.song_time},       {"tracks", o.tracks},
        {"returns", o.returns},          {"cues", nlohmann::json::array()},
        {"setCue", o.set_cue},           {"calls", o.calls}};
    for (const auto& cue : o.cues) config["cues"].push_back({{"name", cue.name}, {"time", cue.time}});
    write_file(control() / "config.json", config.dump());
    // -B: no compiled copies written into the source tree or the User Library.
    start({kPython3, "-B", std::string(VELLORA_SOURCE_DIR) + "/tests/support/ableton_live_host.py",
           (control() / "config.json").string()});
  }
};

}  // namespace vellora::test
