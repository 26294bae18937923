#pragma once
// REAPER templates built from a track list: the spec a user edits on the templates screen,
// its JSON form, the built-in presets and the REAPER project text made from it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora {

class JsonPull;

// One track of a generated REAPER template.
struct TrackSpec {
  std::string name;
  std::string color;   // "#rrggbb", or empty for no colour
  bool child = false;  // inside the folder track above it
  bool operator==(const TrackSpec&) const = default;
};

// The settings and tracks of a generated REAPER template.
struct ReaperSpec {
  uint32_t sample_rate = 48000;
  double tempo = 120.0;
  uint32_t beats_per_bar = 4;
  std::vector<TrackSpec> tracks;
  bool operator==(const ReaperSpec&) const = default;
};

// A built-in preset: its name and its spec.
using ReaperPreset = std::pair<std::string, ReaperSpec>;

// Reads a spec object: "sampleRate", "tempo" and "tracks" required, "beatsPerBar" 4 when
// absent; a track's "name" required, "color" empty and "child" false when absent. A
// repeated key or a value of the wrong type throws Error.
ReaperSpec read_reaper_spec(JsonPull& in);
// The same from JSON text holding only the object.
ReaperSpec parse_reaper_spec(std::string_view text);

// {"sampleRate", "tempo", "beatsPerBar", "tracks": [{"name", "color", "child"}]}; a tempo
// that is not finite is null.
nlohmann::ordered_json reaper_spec_json(const ReaperSpec& spec);

// "Band tracking", "Mixing", "Podcast" and "Film cue", in that order.
std::vector<ReaperPreset> reaper_presets();

// REAPER's colour number of "#rrggbb" (leading "#" optional, repeated "#" allowed): the
// custom-colour flag plus blue, green and red; none for any other text.
std::optional<uint32_t> reaper_peak_colour(std::string_view color);

// The whole REAPER project text of a template: tempo, time signature, sample rate and one
// track per spec track, with colours and one level of folders.
std::string write_reaper_template_rpp(const ReaperSpec& spec);

// The five-line REAPER project of a new session that has no template.
std::string blank_reaper_project(uint32_t sample_rate);

}  // namespace vellora
