#pragma once
// A piece of audio held whole in memory, as decoding makes it and the delivery chain reads it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellora {

// Interleaved 32-bit float samples at full scale ±1.0, with their channel count, rate and
// (for a source decoded from integer PCM) the bit depth it was stored at.
struct AudioBuffer {
  std::vector<float> samples;  // all channels together, frame by frame
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  std::optional<uint32_t> bits;  // none for float or compressed sources

  // Whole frames; a channel count of 0 counts as 1 and samples after the last frame don't count.
  std::size_t frames() const { return samples.size() / (channels == 0 ? 1 : channels); }
};

}  // namespace vellora
