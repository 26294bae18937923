/*
 * Carries a REAPER template spec between three forms: JSON, the `ReaperSpec` in memory and project
 * text. Reading pulls JSON keys one by one from a stream, so a spec can sit inside a larger
 * document, and checks required fields only once its object has ended. Writing project text opens
 * a block with the shared header line, adds settings and then tracks in list order, and closes the
 * block last. Nesting is never stored: it is worked out from each track's `child` flag and its
 * neighbours, so the order of tracks carries meaning.
 */
#include "core/templates/reaper_spec.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "core/base/clock.h"
#include "core/base/json_pull.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/formats/rpp.h"

namespace vellora {

namespace {

// Bound for fields that are cast to `uint32_t` after reading; without it 4294967296 would wrap to
// 0.
constexpr uint64_t kMaxU32 = 4294967295ULL;

// Refuses a key the object already had: the last one would silently win otherwise.
void check_once(JsonPull& in, std::set<std::string>& seen, const std::string& key) {
  // Runs before the key is matched, so a repeated unknown key is refused too.
  if (!seen.insert(key).second) in.fail(fmt::format("duplicate field `{}`", key));
}

TrackSpec read_track(JsonPull& in) {
  TrackSpec track;
  bool has_name = false;
  std::set<std::string> seen;
  std::string key;
  in.begin_object();
  while (in.next_key(key)) {
    check_once(in, seen, key);
    if (key == "name") {
      track.name = in.read_string("name");
      has_name = true;
    } else if (key == "color") {
      track.color = in.read_string("color");
    } else if (key == "child") {
      track.child = in.read_boolean("child");
    } else {
      // The value of an unknown key must still be consumed, or the next `next_key` would start in
      // the middle of it.
      in.skip_value();
    }
  }
  // Tested by flag and not by content, so a track with an empty name is accepted.
  if (!has_name) in.fail("missing field `name`");
  return track;
}

// Leaves the project block open: the caller must end its text with a lone ">". The current time is
// part of the line, so equal specs can give different text.
std::string project_header_line() {
  return fmt::format("<REAPER_PROJECT 0.1 \"7.0\" {}\n", unix_now());
}

std::string tempo_text(double tempo) {
  // fmt writes the shortest text that reads back as the same double, and a whole
  // number without a fraction.
  return fmt::format("{}", tempo);
}

// The folder code of track `i`: a track (never the first) flagged child stays in the folder
// above it; the last child of a run closes it.
const char* folder_code(const std::vector<TrackSpec>& tracks, size_t i) {
  // With Drums, Kick (child), Snare (child), Bass the codes are "1 1", "0 0", "2 -1", "0 0". A
  // child flag on the first track is ignored, as no folder can precede it, and a child at the end
  // of the list closes its folder because no next child exists.
  bool child = i > 0 && tracks[i].child;
  bool next_child = i + 1 < tracks.size() && tracks[i + 1].child;
  if (!child) return next_child ? "1 1" : "0 0";
  return next_child ? "0 0" : "2 -1";
}

ReaperSpec preset(double tempo, std::initializer_list<TrackSpec> tracks) {
  return ReaperSpec{48000, tempo, 4, tracks};
}

}  // namespace

// Stops right after the object's end and leaves the rest of the stream to the caller;
// `parse_reaper_spec` adds the check that nothing follows.
ReaperSpec read_reaper_spec(JsonPull& in) {
  ReaperSpec spec;
  // No flag for "beatsPerBar": the struct's own 4 stands when the key is absent.
  bool has_rate = false, has_tempo = false, has_tracks = false;
  std::set<std::string> seen;
  std::string key;
  in.begin_object();
  while (in.next_key(key)) {
    check_once(in, seen, key);
    if (key == "sampleRate") {
      spec.sample_rate = static_cast<uint32_t>(in.read_unsigned("sampleRate", kMaxU32));
      has_rate = true;
    } else if (key == "tempo") {
      spec.tempo = in.read_number("tempo");
      has_tempo = true;
    } else if (key == "beatsPerBar") {
      spec.beats_per_bar = static_cast<uint32_t>(in.read_unsigned("beatsPerBar", kMaxU32));
    } else if (key == "tracks") {
      in.begin_array();
      while (in.next_element()) spec.tracks.push_back(read_track(in));
      // Set even when the array is empty, so a spec without tracks is valid but one without the
      // key is not.
      has_tracks = true;
    } else {
      in.skip_value();
    }
  }
  if (!has_rate) in.fail("missing field `sampleRate`");
  if (!has_tempo) in.fail("missing field `tempo`");
  if (!has_tracks) in.fail("missing field `tracks`");
  return spec;
}

ReaperSpec parse_reaper_spec(std::string_view text) {
  JsonPull in(text);
  ReaperSpec spec = read_reaper_spec(in);
  in.finish();
  return spec;
}

nlohmann::ordered_json reaper_spec_json(const ReaperSpec& spec) {
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (const auto& t : spec.tracks) {
    // Three pairs that each start with a string become a JSON object here, not an array of arrays.
    tracks.push_back({{"name", t.name}, {"color", t.color}, {"child", t.child}});
  }
  nlohmann::ordered_json out;
  out["sampleRate"] = spec.sample_rate;
  // JSON has no notation for infinity or NaN.
  out["tempo"] =
      std::isfinite(spec.tempo) ? nlohmann::ordered_json(spec.tempo) : nlohmann::ordered_json(nullptr);
  out["beatsPerBar"] = spec.beats_per_bar;
  out["tracks"] = std::move(tracks);
  return out;
}

std::vector<ReaperPreset> reaper_presets() {
  const std::string drums = "#d4645a", vocals = "#a46ad6", grey = "#8a8f98", blue = "#4a86e8";
  return {
      {"Band tracking", preset(120, {{"Drums", drums, false},
                                     {"Kick", drums, true},
                                     {"Snare", drums, true},
                                     {"OH L", drums, true},
                                     {"OH R", drums, true},
                                     {"Bass", "#e0a24a", false},
                                     {"Gtr 1", "#6aa84f", false},
                                     {"Gtr 2", "#6aa84f", false},
                                     {"Keys", blue, false},
                                     {"Vocals", vocals, false},
                                     {"Lead Vox", vocals, true},
                                     {"BGV", vocals, true}})},
      {"Mixing",
       preset(120, {{"Stems", grey, false}, {"Print", "#ff5a36", false}, {"Reference", "#5bc0eb", false}})},
      {"Podcast", preset(120, {{"Host", "#3ddc97", false},
                               {"Guest", "#5bc0eb", false},
                               {"Music", "#f5b83d", false},
                               {"SFX", grey, false}})},
      {"Film cue", preset(90, {{"Picture", grey, false},
                               {"Dialogue ref", grey, false},
                               {"Score", vocals, false},
                               {"Strings", vocals, true},
                               {"Brass", vocals, true},
                               {"Perc", vocals, true},
                               {"Synths", blue, true}})},
  };
}

std::optional<uint32_t> reaper_peak_colour(std::string_view color) {
  while (!color.empty() && color.front() == '#') color.remove_prefix(1);
  // Counted after the "#" signs are gone, so short forms such as "#fff" and the empty colour give
  // none.
  if (color.size() != 6) return std::nullopt;
  uint32_t rgb = 0;
  for (char c : color) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    rgb = rgb * 16 + static_cast<uint32_t>(digit);
  }
  uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  // Red ends up in the lowest byte, the reverse of the text's order. "#4a86e8" has r 74, g 134, b
  // 232: 16777216 + 15204352 + 34304 + 74 = 32015946. Black gives 16777216, not 0.
  return 0x1000000u + b * 65536 + g * 256 + r;
}

std::string write_reaper_template_rpp(const ReaperSpec& spec) {
  std::string out = project_header_line();
  // The beat unit is fixed at a quarter note: tempo 92.5 with 3 beats gives "TEMPO 92.5 3 4".
  out += fmt::format("  TEMPO {} {} 4\n", tempo_text(spec.tempo), spec.beats_per_bar);
  out += fmt::format("  SAMPLERATE {} 1 0\n", spec.sample_rate);
  out += "  RECORD_PATH \"Media\" \"\"\n";
  for (size_t i = 0; i < spec.tracks.size(); ++i) {
    const TrackSpec& track = spec.tracks[i];
    // Each call draws new track ids, so two projects made from one spec don't share them.
    out += "  <TRACK {" + uuid_v4() + "}\n";
    out += "    NAME " + quote_rpp_string(track.name) + "\n";
    // Without a usable colour the line is left out altogether, and a bad colour text doesn't fail
    // the project.
    if (auto colour = reaper_peak_colour(track.color)) out += fmt::format("    PEAKCOL {}\n", *colour);
    out += fmt::format("    ISBUS {}\n", folder_code(spec.tracks, i));
    out += "  >\n";
  }
  out += ">\n";
  return out;
}

std::string blank_reaper_project(uint32_t sample_rate) {
  std::string out = project_header_line();
  out += "  TEMPO 120 4 4\n";
  out += fmt::format("  SAMPLERATE {} 1 0\n", sample_rate);
  out += "  RECORD_PATH \"Media\" \"\"\n";
  out += ">\n";
  return out;
}

}  // namespace vellora
