#pragma once
// Runs the REAPER bridge script for real under lua5.4, inside our stand-in for REAPER's
// scripting interface (tests/support/reaper_stub.lua), for as long as the object lives.
//
//   StubReaper reaper(dir / "reaper", {.startup = resource / "Scripts/__startup.lua",
//                                      .project = (dir / "Mix.rpp").string()});
//   ... bridge_send_command(bridge, "ping", {}, 4s) ...
//   reaper.stop();  reaper.log()  // one line per effect in REAPER

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/stub_host.h"
#include "support/temp_dir.h"

namespace vellora::test {

struct StubReaperOptions {
  std::filesystem::path startup;
  // The project file; "" for a never-saved project; none for no project at all.
  std::optional<std::string> project;
  bool dirty = false;
  std::vector<std::string> tracks = {"Track 1"};
  std::vector<std::string> selected;
  std::string render = "ok";
  bool keep_current = false;
  int loads = 1;
};

// Options for a REAPER with `project` in front.
inline StubReaperOptions with_project(std::optional<std::string> project) {
  StubReaperOptions options;
  options.project = std::move(project);
  return options;
}

inline bool have_lua() {
  return ::access("/usr/bin/lua5.4", X_OK) == 0;
}

// A Lua string literal of `text`.
inline std::string lua_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // Three digits always, so a digit that follows is not read into the escape.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string lua_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) out += lua_string(item) + ",";
  return out + "}";
}

class StubReaper : public StubHost {
 public:
  StubReaper(std::filesystem::path folder, const StubReaperOptions& options) : StubHost(std::move(folder)) {
    std::string config = "return {\n";
    config += "  control = " + lua_string(control().string()) + ",\n";
    config += "  startup = " + lua_string(options.startup.string()) + ",\n";
    if (options.project) config += "  project = " + lua_string(*options.project) + ",\n";
    config += std::string("  dirty = ") + (options.dirty ? "true" : "false") + ",\n";
    config += "  tracks = " + lua_list(options.tracks) + ",\n";
    config += "  selected = " + lua_list(options.selected) + ",\n";
    config += "  render = " + lua_string(options.render) + ",\n";
    config += std::string("  keep_current = ") + (options.keep_current ? "true" : "false") + ",\n";
    config += "  loads = " + std::to_string(options.loads) + ",\n}\n";
    write_file(control() / "config.lua", config);
    start({"lua5.4", std::string(VELLORA_SOURCE_DIR) + "/tests/support/reaper_stub.lua",
           (control() / "config.lua").string()});
  }
};

}  // namespace vellora::test
