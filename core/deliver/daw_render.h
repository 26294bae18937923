#pragma once
// Naming and requests for a render made by the DAW itself before a delivery: the render's
// name in the bounce folder, REAPER's file list, and Pro Tools' bounce request.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Mix: taken by any entry whose name less its last extension matches; stems: by any entry
// beginning with the name and " - ".
enum class RenderMode { mix, stems };

// The session file's name without extension and without a trailing version suffix
// ("Highway_v12.rpp" gives "Highway"); empty when the path has no file name.
std::string render_base_name(const std::filesystem::path& session);

// `wanted`, or `wanted` + " 2", " 3", ... : the first name no entry of `folder` takes (letter
// case ignored). A folder that cannot be listed takes nothing.
std::string unique_render_name(const std::filesystem::path& folder, const std::string& wanted,
                               RenderMode mode);

// The lines of a bridge answer's file list, each without its "\n" or "\r\n"; a final line
// ending adds no empty line.
std::vector<std::string> render_file_lines(std::string_view files);

// One Pro Tools mix source: 1 for an output, 2 for a bus.
struct BounceSource {
  int type = 1;
  std::string name;
};

// The "protools.mixSource" setting read as a source: "bus:" gives a bus, anything else an
// output; every leading "bus:", then every leading "output:", removed from the name.
BounceSource bounce_source_from_setting(std::string_view setting);

// The session's rate when it is one Pro Tools bounces at, else 48000.
uint32_t bounce_sample_rate(std::optional<uint32_t> session_rate);

// The body of Pro Tools' bounce command: a 24-bit WAV of `source` named `name` in `folder`.
nlohmann::json protools_bounce_body(const std::string& name, const BounceSource& source, uint32_t sample_rate,
                                    const std::filesystem::path& folder);

}  // namespace vellora
