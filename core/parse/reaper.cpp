#include "core/parse/reaper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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

// Lets sets and maps of owned strings be searched with a view, without a copy per line.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True when the line's first token is the bare word `keyword`, as the tokenizer would end it.
bool keyword_is(std::string_view line, std::string_view keyword) {
  return starts_with(line, keyword) &&
         (line.size() == keyword.size() || rpp_white_space_at(line.substr(keyword.size())) != 0);
}

// Plug-in block keywords, tried in this order.
constexpr std::string_view kPluginKeywords[] = {"<VST", "<AU", "<CLAP",        "<JS",
                                                "<LV2", "<DX", "<VIDEO_EFFECT"};

// The first byte of a line (after blanks and tabs) that may begin a line the reader reads:
// a block opening, the first letter of a keyword it reads, a quote, or anything that is not
// plain printable ASCII (other white space to trim first). Most lines of a large project
// (envelope points, MIDI events, plug-in state) are passed over on this byte alone.
constexpr std::array<bool, 256> kMayMatter = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c <= ' ' || c >= 0x7f;
  for (unsigned char c : std::string_view("<FTSM\"'`")) table[c] = true;
  table['\n'] = false;
  return table;
}();

}  // namespace

struct ReaperProjectReader::State {
  std::filesystem::path folder;
  ParsedSession summary;
  uint32_t tracks = 0;
  std::vector<PendingRegion> pending;
  // A FILE value seen before gives the same entry, which finishing would drop: look each
  // value up on disk once.
  TextSet seen_files;

  // A plug-in name as written, trimmed, and the group of names that lower-case alike.
  struct PluginName {
    std::string name;
    std::size_t group;
  };
  // Finishing sorts plug-ins by their lower-case form and drops a name that repeats the
  // one before it, so a name repeating the last one of its group is dropped here already:
  // a project that loads the same plug-in on every track lower-cases it once, not per track.
  TextMap<PluginName> plugin_names;
  TextMap<std::size_t> plugin_groups;
  std::vector<std::string> last_in_group;

  void read_line(std::string_view line);
  void read_plugin_line(std::string_view line);
  void add_plugin(std::string_view written);
  void read_marker_line(RppTokens& tokens);
};

void ReaperProjectReader::State::add_plugin(std::string_view written) {
  auto known = plugin_names.find(written);
  if (known == plugin_names.end()) {
    std::string name = trim(written);
    std::size_t group = SIZE_MAX;
    if (!name.empty()) {
      group = plugin_groups.emplace(to_lower(name), last_in_group.size()).first->second;
      if (group == last_in_group.size()) last_in_group.emplace_back();
    }
    known = plugin_names.emplace(std::string(written), PluginName{std::move(name), group}).first;
  }
  const PluginName& plugin = known->second;
  if (plugin.group == SIZE_MAX || last_in_group[plugin.group] == plugin.name) return;
  last_in_group[plugin.group] = plugin.name;
  summary.plugins.push_back(plugin.name);
}

void ReaperProjectReader::State::read_plugin_line(std::string_view line) {
  for (std::string_view keyword : kPluginKeywords) {
    if (!starts_with(line, keyword)) continue;
    // "<AUTOMATION..." and the like are other blocks, not plug-ins.
    if (line.size() > keyword.size() && line[keyword.size()] != ' ') return;
    RppTokens tokens(line.substr(keyword.size()));
    if (auto first = tokens.next()) add_plugin(*first);
    return;
  }
}

void ReaperProjectReader::State::read_marker_line(RppTokens& tokens) {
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

// `line` has no leading white space and is not empty.
void ReaperProjectReader::State::read_line(std::string_view line) {
  // Only block openings and FILE, TEMPO, SAMPLERATE and MARKER lines carry facts; the
  // keyword may be quoted like any other token.
  switch (line.front()) {
    case '<':
      if (starts_with(line, "<TRACK")) {
        ++tracks;
      } else {
        read_plugin_line(line);
      }
      return;
    case 'F':
      if (!keyword_is(line, "FILE")) return;
      break;
    case 'T':
      if (summary.tempo || !keyword_is(line, "TEMPO")) return;
      break;
    case 'S':
      if (summary.sample_rate || !keyword_is(line, "SAMPLERATE")) return;
      break;
    case 'M':
      if (!keyword_is(line, "MARKER")) return;
      break;
    case '"':
    case '\'':
    case '`':
      break;
    default:
      return;
  }
  RppTokens tokens(line);
  auto keyword = tokens.next();
  if (!keyword) return;
  if (*keyword == "FILE") {
    auto value = tokens.next();
    if (value && !value->empty() && !seen_files.contains(*value)) {
      seen_files.emplace(*value);
      // Resolved as the media report resolves it, so both name the same file.
      summary.media.push_back(media_ref_for(resolve_media_path(folder, *value)));
    }
  } else if (*keyword == "TEMPO") {
    if (summary.tempo) return;
    if (auto value = tokens.next()) summary.tempo = parse_f64(*value);
  } else if (*keyword == "SAMPLERATE") {
    if (summary.sample_rate) return;
    if (auto value = tokens.next()) {
      auto rate = parse_u32(*value);
      if (rate && *rate != 0) summary.sample_rate = rate;
    }
  } else if (*keyword == "MARKER") {
    read_marker_line(tokens);
  }
}

ReaperProjectReader::ReaperProjectReader(std::filesystem::path session_folder)
    : state_(std::make_unique<State>()) {
  state_->folder = std::move(session_folder);
  state_->summary.time_unit = "seconds";
}

ReaperProjectReader::~ReaperProjectReader() = default;

void ReaperProjectReader::read(std::string_view piece) {
  // Lines end at a line feed, a carriage return right before it dropped; a final line
  // without a line feed counts (as RppLines splits them).
  const char* at = piece.data();
  const char* end = at + piece.size();
  while (at < end) {
    const char* first = at;
    while (first < end && (*first == ' ' || *first == '\t')) ++first;
    if (first == end) break;
    const char* feed =
        static_cast<const char*>(std::memchr(first, '\n', static_cast<std::size_t>(end - first)));
    const char* line_end = feed ? feed : end;
    if (kMayMatter[static_cast<unsigned char>(*first)]) {
      std::string_view line(first, static_cast<std::size_t>(line_end - first));
      if (feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = rpp_trim_start(line);
      if (!line.empty()) state_->read_line(line);
    }
    at = feed ? feed + 1 : end;
  }
}

ParsedSession ReaperProjectReader::finish() {
  ParsedSession summary = std::move(state_->summary);
  summary.track_count = state_->tracks;
  // Ascending by position, ties in the order appended; a position that is not a
  // number sorts last.
  std::stable_sort(summary.markers.begin(), summary.markers.end(), [](const Marker& a, const Marker& b) {
    if (std::isnan(a.position)) return false;
    if (std::isnan(b.position)) return true;
    return a.position < b.position;
  });
  return finish_parsed_session(std::move(summary));
}

ParsedSession parse_reaper_project(std::string_view text, const std::filesystem::path& folder) {
  ReaperProjectReader reader(folder);
  reader.read(text);
  return reader.finish();
}

}  // namespace vellora
