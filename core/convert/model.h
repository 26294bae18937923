#pragma once
// The one in-memory form every conversion passes through: readers build it from a source
// file, one writer turns it into the target. Clip and marker times are seconds from the
// project start; MIDI note times are quarter-note beats from their clip's start.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/parse/summary.h"

namespace vellora {

// One note of a MIDI clip.
struct MidiNote {
  double start = 0.0;     // beats from the clip's start
  double duration = 0.0;  // beats
  double velocity = 0.0;  // MIDI velocity / 127, not clamped
  uint8_t key = 0;
  uint8_t channel = 0;

  bool operator==(const MidiNote&) const = default;
};

// A clip that plays a media file from `offset` seconds into it.
struct AudioContent {
  std::string path;
  double offset = 0.0;

  bool operator==(const AudioContent&) const = default;
};

// A clip that plays notes held in the project.
struct MidiContent {
  std::vector<MidiNote> notes;

  bool operator==(const MidiContent&) const = default;
};

using ClipContent = std::variant<AudioContent, MidiContent>;

struct ConvertedClip {
  std::string name;
  ClipContent content;
  double position = 0.0;
  double length = 0.0;
  double fade_in = 0.0;
  double fade_out = 0.0;
  bool mute = false;

  bool operator==(const ConvertedClip&) const = default;
};

// A track; it is a group exactly when it has children.
struct ConvertedTrack {
  std::string name;
  std::vector<ConvertedClip> clips;
  std::vector<ConvertedTrack> children;
  std::optional<std::string> color;  // "#rrggbb"
  double volume = 1.0;               // linear gain
  double pan = 0.0;                  // -1 left .. +1 right
  bool mute = false;
  bool solo = false;

  bool operator==(const ConvertedTrack&) const = default;
};

struct ConvertedProject {
  std::string name;
  std::vector<ConvertedTrack> tracks;
  std::vector<Marker> markers;
  // What the target could not be given, for the user; each text once, in order raised.
  std::vector<std::string> warnings;
  double tempo = 120.0;
  uint32_t numerator = 4;
  uint32_t denominator = 4;
  uint32_t sample_rate = 48000;

  bool operator==(const ConvertedProject&) const = default;
};

// Appends `text` to the project's warnings unless it is already there.
void add_warning(ConvertedProject& project, std::string_view text);

struct TrackAndClipCounts {
  uint32_t tracks = 0;
  uint32_t audio_clips = 0;
  uint32_t midi_clips = 0;

  bool operator==(const TrackAndClipCounts&) const = default;
};

// Counts every track of the tree (groups and their members) and every clip by its kind.
TrackAndClipCounts count_tracks_and_clips(const std::vector<ConvertedTrack>& tracks);

// How deep groups may nest in a model; readers flatten anything deeper so that no
// hostile source makes the writers recurse without bound.
inline constexpr std::size_t kMaxTrackDepth = 256;

// Seconds per quarter-note beat at `tempo`, with a floor of 1 BPM so a zero or negative
// tempo still converts.
inline double beat_seconds(double tempo) {
  return 60.0 / (tempo > 1.0 ? tempo : 1.0);
}

// The notes every reader raises, worded once.
namespace notes {
inline constexpr std::string_view kTempoFlattened = "Tempo changes were flattened to the starting tempo.";
inline constexpr std::string_view kPlugins = "Plug-ins and their settings aren't carried over.";
inline constexpr std::string_view kAutomation = "Automation isn't carried over.";
inline constexpr std::string_view kTakes = "Items with several takes keep only their active take.";
inline constexpr std::string_view kVideo = "Video items were skipped.";
inline constexpr std::string_view kMidiFiles = "MIDI items that reference .mid files were skipped.";
inline constexpr std::string_view kPlayRate = "Items with a changed playback rate play at normal speed.";
inline constexpr std::string_view kScenes = "Clip launcher scenes aren't carried over.";
inline constexpr std::string_view kWarped = "Warped audio plays unwarped from the clip's start.";
inline constexpr std::string_view kAliasClips =
    "Alias clips (clips that repeat another clip's content) were left out.";
inline constexpr std::string_view kNoSampleRate =
    "DAWproject files don't record the project's sample rate: the REAPER project is set to 48 kHz. Change "
    "it in the project settings if the song used another rate.";
inline constexpr std::string_view kAbletonBeta =
    "Ableton conversion is in beta: check clip positions after opening.";
}  // namespace notes

}  // namespace vellora
