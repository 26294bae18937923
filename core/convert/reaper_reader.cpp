#include "core/convert/reaper_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/text.h"
#include "core/formats/rpp.h"
#include "core/parse/numbers.h"
#include "core/parse/reaper.h"

namespace vellora {
namespace {

// A number as REAPER writes one: finite, in decimal notation. The words nan and inf, and
// values too large for a double, are no numbers here, so the reader's default applies.
std::optional<double> decimal(std::string_view text) {
  auto value = parse_f64(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The project as blocks and lines, with every line a view into the text; blocks are
// kept flat and refer to their nested blocks by index, so no depth of nesting recurses.
struct Entry {
  std::string_view line;  // a line's text, or the opening line of a block after its "<"
  int32_t block = -1;     // the nested block's index, or -1 for a line
};

struct Block {
  std::string_view header;  // the opening line after "<": the name and its header tokens
  std::vector<Entry> entries;
};

struct BlockTree {
  std::vector<Block> blocks;  // blocks[0] is the pseudo-block of the top level
};

std::string_view trim_line(std::string_view line) {
  line = rpp_trim_start(line);
  while (!line.empty()) {
    unsigned char c = static_cast<unsigned char>(line.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      line.remove_suffix(1);
    } else {
      break;
    }
  }
  return line;
}

BlockTree build_tree(std::string_view text) {
  BlockTree tree;
  tree.blocks.emplace_back();
  std::vector<int32_t> open{0};
  RppLines lines(text);
  while (auto raw = lines.next()) {
    std::string_view line = trim_line(*raw);
    if (line.empty()) continue;
    if (line.front() == '<') {
      auto index = static_cast<int32_t>(tree.blocks.size());
      tree.blocks.push_back(Block{line.substr(1), {}});
      tree.blocks[static_cast<std::size_t>(open.back())].entries.push_back(Entry{line.substr(1), index});
      open.push_back(index);
    } else if (line == ">") {
      if (open.size() > 1) open.pop_back();
    } else {
      tree.blocks[static_cast<std::size_t>(open.back())].entries.push_back(Entry{line, -1});
    }
  }
  return tree;
}

std::string_view first_token(std::string_view line) {
  RppTokens walk(line);
  return walk.next().value_or(std::string_view{});
}

// Token `n` of a line counting the keyword as token 1, or none.
std::optional<std::string_view> token_at(std::string_view line, std::size_t n) {
  RppTokens walk(line);
  std::optional<std::string_view> token;
  for (std::size_t i = 0; i < n; ++i) {
    token = walk.next();
    if (!token) return std::nullopt;
  }
  return token;
}

class View {
 public:
  View(const BlockTree& tree, int32_t index)
      : tree_(&tree), block_(&tree.blocks[static_cast<std::size_t>(index)]) {}

  const Block& block() const { return *block_; }
  std::string_view name() const { return first_token(block_->header); }
  std::optional<std::string_view> header_token(std::size_t n) const {
    return token_at(block_->header, n + 1);
  }

  // The first direct line whose keyword is `keyword`.
  std::optional<std::string_view> line(std::string_view keyword) const {
    for (const Entry& e : block_->entries) {
      if (e.block < 0 && first_token(e.line) == keyword) return e.line;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> value(std::string_view keyword, std::size_t n) const {
    auto l = line(keyword);
    if (!l) return std::nullopt;
    return token_at(*l, n);
  }
  std::optional<double> number(std::string_view keyword, std::size_t n) const {
    auto v = value(keyword, n);
    return v ? decimal(*v) : std::nullopt;
  }
  // The first direct block named `wanted`.
  std::optional<View> child(std::string_view wanted) const {
    for (const Entry& e : block_->entries) {
      if (e.block >= 0 && first_token(e.line) == wanted) return View(*tree_, e.block);
    }
    return std::nullopt;
  }
  std::vector<View> children(std::string_view wanted) const {
    std::vector<View> out;
    for (const Entry& e : block_->entries) {
      if (e.block >= 0 && first_token(e.line) == wanted) out.emplace_back(*tree_, e.block);
    }
    return out;
  }
  bool has_nested_block() const {
    return std::any_of(block_->entries.begin(), block_->entries.end(),
                       [](const Entry& e) { return e.block >= 0; });
  }
  const BlockTree& tree() const { return *tree_; }

 private:
  const BlockTree* tree_;
  const Block* block_;
};

std::optional<int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

// A hexadecimal byte with an optional leading "+"; none when it doesn't fit in 8 bits.
std::optional<uint8_t> parse_hex_u8(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

int64_t saturate_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

std::optional<std::string> peakcol_color(const View& track) {
  auto value = track.number("PEAKCOL", 2);
  int64_t packed = saturate_i64(value.value_or(0.0));
  if ((packed & 0x1000000) == 0) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string color = "#";
  for (int shift : {0, 8, 16}) {
    auto byte = static_cast<unsigned>((packed >> shift) & 0xFF);
    color += kHex[byte >> 4];
    color += kHex[byte & 0xF];
  }
  return color;
}

std::vector<MidiNote> read_midi_notes(const View& source) {
  double ticks_per_quarter = source.number("HASDATA", 3).value_or(960.0);
  // A zero or negative resolution would put every note at infinity.
  if (!(ticks_per_quarter > 0)) ticks_per_quarter = 960.0;
  struct Open {
    double tick;
    uint8_t channel, key;
    double velocity;
  };
  std::vector<Open> open;
  std::vector<MidiNote> notes;
  double tick = 0.0;
  for (const Entry& e : source.block().entries) {
    if (e.block >= 0) continue;
    RppTokens walk(e.line);
    auto keyword = walk.next();
    if (!keyword || (*keyword != "E" && *keyword != "e")) continue;
    auto delta_text = walk.next();
    double delta = delta_text ? decimal(*delta_text).value_or(0.0) : 0.0;
    if (!std::isnan(delta)) tick += delta;
    auto status_text = walk.next();
    if (!status_text) continue;
    auto key_text = walk.next();
    auto velocity_text = walk.next();
    uint8_t status = parse_hex_u8(*status_text).value_or(0);
    uint8_t key = key_text ? parse_hex_u8(*key_text).value_or(0) : 0;
    uint8_t velocity = velocity_text ? parse_hex_u8(*velocity_text).value_or(0) : 0;
    uint8_t kind = status >> 4;
    uint8_t channel = status & 0x0F;
    if (kind == 9 && velocity > 0) {
      open.push_back(Open{tick, channel, key, velocity / 127.0});
    } else if (kind == 8 || kind == 9) {
      auto match = std::find_if(open.begin(), open.end(),
                                [&](const Open& o) { return o.channel == channel && o.key == key; });
      if (match == open.end()) continue;
      double start = match->tick / ticks_per_quarter;
      double length = (tick - match->tick) / ticks_per_quarter;
      notes.push_back(
          MidiNote{start, std::max(length, 1.0 / ticks_per_quarter), match->velocity, key, channel});
      open.erase(match);
    }
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
  return notes;
}

struct Take {
  std::string_view name;
  double offset = 0.0;
  bool selected = false;
  std::optional<View> source;
};

std::optional<ConvertedClip> read_item(const View& item, const std::filesystem::path& folder,
                                       ConvertedProject& project) {
  ConvertedClip clip;
  clip.position = item.number("POSITION", 2).value_or(0.0);
  clip.length = item.number("LENGTH", 2).value_or(0.0);
  clip.fade_in = item.number("FADEIN", 3).value_or(0.0);
  clip.fade_out = item.number("FADEOUT", 3).value_or(0.0);
  clip.mute = item.value("MUTE", 2) == std::string_view("1");

  std::vector<Take> takes(1);
  for (const Entry& e : item.block().entries) {
    if (e.block >= 0) {
      if (first_token(e.line) == "SOURCE") takes.back().source = View(item.tree(), e.block);
      continue;
    }
    std::string_view keyword = first_token(e.line);
    if (keyword == "TAKE") {
      takes.push_back(Take{});
      takes.back().selected = token_at(e.line, 2) == std::string_view("SEL");
    } else if (keyword == "NAME") {
      takes.back().name = token_at(e.line, 2).value_or(std::string_view{});
    } else if (keyword == "SOFFS") {
      auto value = token_at(e.line, 2);
      takes.back().offset = value ? decimal(*value).value_or(0.0) : 0.0;
    }
  }
  if (takes.size() > 1) add_warning(project, notes::kTakes);
  auto active = std::find_if(takes.begin(), takes.end(), [](const Take& t) { return t.selected; });
  const Take& take = active != takes.end() ? *active : takes.front();
  clip.name = std::string(take.name);

  if (!take.source) return std::nullopt;
  View source = *take.source;
  auto type = source.header_token(1);
  if (!type) return std::nullopt;
  double offset = take.offset;
  if (*type == "SECTION") {
    offset += source.number("STARTPOS", 2).value_or(0.0);
    auto inner = source.child("SOURCE");
    if (!inner) return std::nullopt;
    source = *inner;
    type = source.header_token(1);
    if (!type) return std::nullopt;
  }
  if (*type == "VIDEO") {
    add_warning(project, notes::kVideo);
    return std::nullopt;
  }
  if (*type == "EMPTY") return std::nullopt;
  if (*type == "MIDI") {
    if (source.line("FILE")) {
      add_warning(project, notes::kMidiFiles);
      return std::nullopt;
    }
    clip.content = MidiContent{read_midi_notes(source)};
  } else {
    auto file = source.value("FILE", 2);
    if (!file) return std::nullopt;
    // Projects saved on Windows write relative paths with backslashes; the session
    // readers resolve them the same way.
    clip.content = AudioContent{resolve_media_path(folder, *file).string(), offset};
  }
  if (auto rate = item.number("PLAYRATE", 2); rate && std::fabs(*rate - 1.0) > 0.000001) {
    add_warning(project, notes::kPlayRate);
  }
  return clip;
}

ConvertedTrack read_track(const View& block, const std::filesystem::path& folder, ConvertedProject& project) {
  ConvertedTrack track;
  track.name = std::string(block.value("NAME", 2).value_or(std::string_view{}));
  track.color = peakcol_color(block);
  if (auto volpan = block.line("VOLPAN")) {
    auto volume = token_at(*volpan, 2);
    auto pan = token_at(*volpan, 3);
    track.volume = volume ? decimal(*volume).value_or(1.0) : 1.0;
    track.pan = pan ? decimal(*pan).value_or(0.0) : 0.0;
  }
  if (auto mutesolo = block.line("MUTESOLO")) {
    track.mute = token_at(*mutesolo, 2) == std::string_view("1");
    auto solo = token_at(*mutesolo, 3);
    track.solo = solo && *solo != "0";
  }
  if (auto fx = block.child("FXCHAIN"); fx && fx->has_nested_block()) add_warning(project, notes::kPlugins);
  if (block.child("VOLENV2") || block.child("PANENV2")) add_warning(project, notes::kAutomation);
  for (const View& item : block.children("ITEM")) {
    if (auto clip = read_item(item, folder, project)) track.clips.push_back(std::move(*clip));
  }
  return track;
}

}  // namespace

ConvertedProject read_reaper_project(std::string_view text, const std::filesystem::path& folder) {
  ConvertedProject project;
  BlockTree tree = build_tree(text);
  const Block& top = tree.blocks.front();
  auto first =
      std::find_if(top.entries.begin(), top.entries.end(), [](const Entry& e) { return e.block >= 0; });
  if (first == top.entries.end()) return project;
  View root(tree, first->block);

  if (auto tempo = root.line("TEMPO")) {
    auto values = rpp_line_tokens(*tempo);
    if (values.size() > 1) project.tempo = decimal(values[1]).value_or(120.0);
    if (values.size() > 2) project.numerator = parse_u32(values[2]).value_or(4);
    if (values.size() > 3) project.denominator = parse_u32(values[3]).value_or(4);
  }
  if (auto rate = root.number("SAMPLERATE", 2); rate && *rate > 0) {
    project.sample_rate = *rate >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(*rate);
  }
  if (auto envelope = root.child("TEMPOENVEX")) {
    std::size_t points = 0;
    for (const Entry& e : envelope->block().entries) {
      if (e.block < 0 && first_token(e.line) == "PT") ++points;
    }
    if (points > 1) add_warning(project, notes::kTempoFlattened);
  }
  project.markers = parse_reaper_project(text, folder).markers;

  // REAPER keeps folders flat: ISBUS says where one opens and how many close.
  std::vector<ConvertedTrack> open;  // the folders open now, innermost last
  auto append = [&](ConvertedTrack track) {
    (open.empty() ? project.tracks : open.back().children).push_back(std::move(track));
  };
  auto close_one = [&] {
    ConvertedTrack folder_track = std::move(open.back());
    open.pop_back();
    append(std::move(folder_track));
  };
  for (const View& block : root.children("TRACK")) {
    ConvertedTrack track = read_track(block, folder, project);
    auto isbus = block.line("ISBUS");
    int32_t mode = 0, change = 0;
    if (isbus) {
      if (auto t = token_at(*isbus, 2)) mode = parse_i32(*t).value_or(0);
      if (auto t = token_at(*isbus, 3)) change = parse_i32(*t).value_or(0);
    }
    if (mode == 1 && open.size() < kMaxTrackDepth) {
      open.push_back(std::move(track));
      continue;
    }
    append(std::move(track));
    if (mode == 2) {
      int64_t closes = std::max<int64_t>(1, -static_cast<int64_t>(change));
      for (int64_t i = 0; i < closes && !open.empty(); ++i) close_one();
    }
  }
  while (!open.empty()) close_one();
  return project;
}

}  // namespace vellora
