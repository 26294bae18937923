#pragma once
// What the DAWproject writer needs to know of a media file before it names it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellora {

struct MediaFacts {
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  double duration = 0.0;  // seconds
};

// The channel count, rate and length of an audio file: from its header for WAV, RF64
// and AIFF, else through the audio decoder's own probe (FLAC, Ogg, MP3 and the rest).
// None when the file is missing or isn't audio.
std::optional<MediaFacts> probe_media(const std::filesystem::path& path);

}  // namespace vellora
