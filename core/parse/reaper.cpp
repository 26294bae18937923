#include "core/parse/reaper.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/base/text.h"
#include "core/formats/rpp.h"
#include "core/parse/numbers.h"

namespace vellora {
namespace {

// A region's opening MARKER line, waiting for the line with the same id that ends it.
struct PendingRegion {
  std::string id;
  std::string name;
  double position;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Plug-in block keywords, tried in this order.
constexpr std::string_view kPluginKeywords[] = {"<VST", "<AU", "<CLAP",        "<JS",
                                                "<LV2", "<DX", "<VIDEO_EFFECT"};

void read_plugin_line(std::string_view line, ParsedSession& summary) {
  for (std::string_view keyword : kPluginKeywords) {
    if (!starts_with(line, keyword)) continue;
    // "<AUTOMATION..." and the like are other blocks, not plug-ins.
    if (line.size() > keyword.size() && line[keyword.size()] != ' ') return;
    RppTokens tokens(line.substr(keyword.size()));
    if (auto first = tokens.next()) {
      std::string name = trim(*first);
      if (!name.empty()) summary.plugins.push_back(std::move(name));
    }
    return;
  }
}

void read_marker_line(RppTokens& tokens, ParsedSession& summary, std::vector<PendingRegion>& pending) {
  auto id = tokens.next();
  auto position_text = tokens.next();
  auto name = tokens.next();
  auto flags_text = tokens.next();
  double position = 0.0;
  if (position_text) position = parse_f64(*position_text).value_or(0.0);
  std::optional<uint32_t> flags;
  if (flags_text) flags = parse_u32(*flags_text);
  std::string id_text(id.value_or(std::string_view{}));
  std::string name_text(name.value_or(std::string_view{}));
  if (flags && (*flags & 1u)) {
    auto start =
        std::find_if(pending.begin(), pending.end(), [&](const PendingRegion& p) { return p.id == id_text; });
    if (start != pending.end()) {
      summary.markers.push_back({std::move(start->name), start->position, position});
      pending.erase(start);
    } else {
      pending.push_back({std::move(id_text), std::move(name_text), position});
    }
    return;
  }
  summary.markers.push_back({std::move(name_text), position, std::nullopt});
}

}  // namespace

ParsedSession parse_reaper_project(std::string_view text, const std::filesystem::path& folder) {
  ParsedSession summary;
  summary.time_unit = "seconds";
  uint32_t tracks = 0;
  std::vector<PendingRegion> pending;
  // A FILE value seen before gives the same entry, which finishing would drop: look
  // each value up on disk once.
  std::unordered_set<std::string_view> seen_files;

  RppLines lines(text);
  while (auto raw = lines.next()) {
    std::string_view line = rpp_trim_start(*raw);
    if (line.empty()) continue;
    char first = line.front();
    if (first == '<') {
      if (starts_with(line, "<TRACK")) {
        ++tracks;
        continue;
      }
      read_plugin_line(line, summary);
      continue;
    }
    // Only FILE, TEMPO, SAMPLERATE and MARKER lines carry facts; skip the rest cheaply.
    // The keyword may be quoted like any other token.
    if (first != 'F' && first != 'T' && first != 'S' && first != 'M' && first != '"' && first != '\'' &&
        first != '`') {
      continue;
    }
    RppTokens tokens(line);
    auto keyword = tokens.next();
    if (!keyword) continue;
    if (*keyword == "FILE") {
      auto value = tokens.next();
      if (value && !value->empty() && seen_files.insert(*value).second) {
        // Resolved as the media report resolves it, so both name the same file.
        summary.media.push_back(media_ref_for(resolve_media_path(folder, *value)));
      }
    } else if (*keyword == "TEMPO") {
      if (summary.tempo) continue;
      if (auto value = tokens.next()) summary.tempo = parse_f64(*value);
    } else if (*keyword == "SAMPLERATE") {
      if (summary.sample_rate) continue;
      if (auto value = tokens.next()) {
        auto rate = parse_u32(*value);
        if (rate && *rate != 0) summary.sample_rate = rate;
      }
    } else if (*keyword == "MARKER") {
      read_marker_line(tokens, summary, pending);
    }
  }

  summary.track_count = tracks;
  // Ascending by position, ties in the order appended; a position that is not a
  // number sorts last.
  std::stable_sort(summary.markers.begin(), summary.markers.end(), [](const Marker& a, const Marker& b) {
    if (std::isnan(a.position)) return false;
    if (std::isnan(b.position)) return true;
    return a.position < b.position;
  });
  return finish_parsed_session(std::move(summary));
}

}  // namespace vellora
