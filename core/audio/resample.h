#pragma once
// Fixed-ratio sample-rate conversion on libsoxr at very high quality, with the converter's
// delay removed and the output cut or padded to exactly frames × to ÷ from (rounded half away
// from zero), so every conversion is aligned with its input and of a length known in advance.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/audio/audio_buffer.h"

struct soxr;

namespace vellora {

// A streaming converter for one signal whose length is known up front. Feed it the input in
// order with `process`, then call `finish` once; between them they give exactly
// `output_frames()` frames. Errors are Error("resampler: " + the converter's message).
class Resampler {
 public:
  Resampler(uint32_t channels, uint32_t from_rate, uint32_t to_rate, uint64_t input_frames);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // The exact number of frames the conversion gives.
  uint64_t output_frames() const { return expected_; }

  // Converts `frames` more interleaved input frames; `out` is replaced by the interleaved
  // frames that are ready (possibly none).
  void process(const float* interleaved, std::size_t frames, std::vector<float>& out);

  // Drains the converter after the last input; `out` is replaced by the remaining frames,
  // padded with silence if the converter gave fewer than promised.
  void finish(std::vector<float>& out);

 private:
  void take(std::size_t done, std::vector<float>& out);

  soxr* soxr_ = nullptr;
  uint32_t channels_;
  double ratio_;
  uint64_t expected_;
  uint64_t given_ = 0;
  std::vector<float> scratch_;
};

// The whole buffer at `to_rate`: unchanged (with the new rate) when the rates are equal or
// there is no whole frame; otherwise converted. The bit depth is carried over.
AudioBuffer resample_audio(const AudioBuffer& audio, uint32_t to_rate);

}  // namespace vellora
