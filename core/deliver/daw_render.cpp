/*
 * Works out the name and the request for a render made in the DAW before a delivery. A session
 * path gives a base name, which is tried against one listing of the folder until no entry takes
 * it; the remaining functions split a returned file list and build the JSON of a Pro Tools bounce.
 * Nothing here creates or reserves a file, so a free name holds only while the folder stays
 * unchanged.
 */
#include "core/deliver/daw_render.h"

#include <set>

#include "core/base/fsutil.h"
#include "core/base/text.h"

namespace vellora {
namespace fs = std::filesystem;
namespace {

// Bytes outside A to Z pass unchanged: UTF-8 text stays intact, but accented capitals still differ
// from their small forms.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects `entries` lower-cased already; only the candidate is lowered here. In mix mode "song
// 2.wav" doesn't take "song", and an entry without a dot takes nothing.
bool taken(const std::vector<std::string>& entries, const std::string& candidate, RenderMode mode) {
  std::string wanted = ascii_lower(candidate);
  for (const auto& entry : entries) {
    if (mode == RenderMode::mix) {
      size_t dot = entry.rfind('.');
      if (dot != std::string::npos && entry.compare(0, dot, wanted) == 0 && dot == wanted.size()) return true;
    } else if (entry.starts_with(wanted + " - ")) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string render_base_name(const fs::path& session) {
  if (!session.has_filename()) return {};
  return split_version_suffix(path_text(session.stem())).base;
}

std::string unique_render_name(const fs::path& folder, const std::string& wanted, RenderMode mode) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(ascii_lower(path_text(it->path().filename())));
  }
  if (!taken(entries, wanted, mode)) return wanted;
  // Ends because the listing is finite: with "song.wav" and "song 2.wav" present, a wanted "Song"
  // gives "Song 3".
  for (unsigned n = 2;; ++n) {
    std::string candidate = wanted + " " + std::to_string(n);
    if (!taken(entries, candidate, mode)) return candidate;
  }
}

std::vector<std::string> render_file_lines(std::string_view files) {
  std::vector<std::string> lines;
  while (!files.empty()) {
    // Without a "\n" the substring runs to the end and the loop stops below. Empty lines inside
    // the text are kept.
    size_t end = files.find('\n');
    std::string_view line = files.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    files.remove_prefix(end + 1);
  }
  return lines;
}

BounceSource bounce_source_from_setting(std::string_view setting) {
  BounceSource source;
  // The type is read before the prefixes go. "bus:output:Main" gives bus "Main", while
  // "output:bus:Main" gives output "bus:Main", as the "bus:" loop has already run.
  source.type = setting.starts_with("bus:") ? 2 : 1;
  while (setting.starts_with("bus:")) setting.remove_prefix(4);
  while (setting.starts_with("output:")) setting.remove_prefix(7);
  source.name = std::string(setting);
  return source;
}

uint32_t bounce_sample_rate(std::optional<uint32_t> rate) {
  static const std::set<uint32_t> offered = {44100, 48000, 88200, 96000, 176400, 192000};
  return rate && offered.contains(*rate) ? *rate : 48000;
}

nlohmann::json protools_bounce_body(const std::string& name, const BounceSource& source, uint32_t sample_rate,
                                    const fs::path& folder) {
  nlohmann::json mix_source = {{"source_type", source.type}, {"name", source.name}};
  return {
      {"file_name", name},
      {"file_type", 3},
      {"files_list", nlohmann::json::array({mix_source})},
      {"mix_source_list", nlohmann::json::array({mix_source})},
      {"audio_info",
       {{"compression_type", 2},
        {"export_format", 4},
        {"bit_depth", 3},
        {"sample_rate", sample_rate},
        {"pad_to_frame_boundary", 2},
        {"delivery_format", 3}}},
      {"location_info",
       {{"import_after_bounce", 2}, {"file_destination", 3}, {"directory", path_text(folder)}}},
      {"offline_bounce", 3},
  };
}

}  // namespace vellora
