#pragma once
// Our stand-in for DaVinci Resolve's scripting module (resolve_fake/DaVinciResolveScript.py),
// set up as a scripting-API folder of its own, so the real Resolve helper runs against it
// under python3:
//
//   FakeResolve resolve(dir / "api");
//   resolve.set({{"project", "Film"}});
//   auto helper = start_resolve_helper(data, "/usr/bin/python3", resolve.scripting());
//   ... resolve.calls()  // what the helper asked of "Resolve"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/connect/resolve/resolve_helper.h"
#include "support/temp_dir.h"

namespace vellora::test {

inline bool have_python3() {
  return ::access("/usr/bin/python3", X_OK) == 0;
}

class FakeResolve {
 public:
  explicit FakeResolve(std::filesystem::path api) : api_(std::move(api)) {
    std::filesystem::create_directories(api_ / "Modules");
    std::filesystem::copy_file(
        std::filesystem::path(VELLORA_SOURCE_DIR) / "tests/support/resolve_fake/DaVinciResolveScript.py",
        api_ / "Modules/DaVinciResolveScript.py");
    state_ = {{"running", true},
              {"product", "DaVinci Resolve Studio"},
              {"version", "19.1.3"},
              {"page", "edit"},
              {"project", "Film"},
              {"timeline",
               {{"name", "Timeline 1"},
                {"audioTracks", 4},
                {"fps", "24"},
                {"timecode", "01:00:00:00"},
                {"start", 86400}}}};
    write();
  }

  resolve::ResolveScripting scripting() const { return {api_, api_ / "fusionscript.so"}; }

  // Merges `changes` into what Resolve shows ("timeline" is replaced whole).
  void set(const nlohmann::json& changes) {
    state_.update(changes);
    write();
  }
  nlohmann::json state() const {
    std::ifstream in(api_ / "Modules/state.json");
    return nlohmann::json::parse(in);
  }

  // The calls that changed something, oldest first: {"call": name, "args": [...]}.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(api_ / "Modules/calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  void clear_calls() {
    std::error_code ec;
    std::filesystem::remove(api_ / "Modules/calls.jsonl", ec);
  }
  std::vector<nlohmann::json> calls_of(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& call : calls())
      if (call["call"] == name) out.push_back(call["args"]);
    return out;
  }

 private:
  // Whole files only: the helper may read the state while a test changes it.
  void write() {
    write_file(api_ / "Modules/state.json.new", state_.dump());
    std::filesystem::rename(api_ / "Modules/state.json.new", api_ / "Modules/state.json");
  }

  std::filesystem::path api_;
  nlohmann::json state_;
};

}  // namespace vellora::test
