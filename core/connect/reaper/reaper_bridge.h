#pragma once
// Installing the REAPER bridge: the script into REAPER's resource folder and a managed block in
// REAPER's own startup script that loads it at every start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The bridge script's text, with "{{BRIDGE_DIR}}" where the bridge folder goes.
std::string_view reaper_bridge_script();

// The managed block's first and last lines.
inline constexpr std::string_view kStartupBegin =
    "-- >>> Vellora bridge (managed by the Vellora app; do not edit)";
inline constexpr std::string_view kStartupEnd = "-- <<< Vellora bridge";

// Where an install put its files.
struct ReaperBridgeFiles {
  std::filesystem::path script_path;
  std::filesystem::path startup_path;
  std::filesystem::path bridge_dir;
};

// `text` as a Lua long-bracket string literal, of the lowest level that `text` can't end early.
std::string lua_long_string(std::string_view text);

// The three lines that load `script_path`, each ended by a line feed.
std::string startup_block(const std::filesystem::path& script_path);

// `old_text` with its managed block replaced by `block` in place, or `block` appended when
// there is no intact one; the user's other lines are kept byte for byte.
std::string merge_startup_block(std::string_view old_text, std::string_view block);

// Writes the script (the bridge folder filled in) and the startup block, each file replaced
// atomically; the startup script keeps its mode, and a failure leaves it as it was. A resource
// folder that is or lies in a system folder or Vellora's data folder is refused first.
ReaperBridgeFiles install_reaper_bridge_files(const std::filesystem::path& resource_dir,
                                              const std::filesystem::path& bridge_dir);

// The startup script holds the begin marker and the script file is there.
bool reaper_bridge_installed(const std::filesystem::path& resource_dir);

}  // namespace vellora
