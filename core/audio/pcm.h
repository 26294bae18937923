#pragma once
// The integer and float sample encodings and the byte layouts of the WAV and AIFF files a
// delivery writes. Integer samples are scaled by 2^(bits−1), the same factor decoding divides
// by, so a 16- or 24-bit source rendered without change comes back bit for bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vellora {

// One float sample as a signed integer of `bits` (16 or 24): scaled by 2^(bits−1), rounded
// to the nearest integer with halves away from zero, limited to the integer's range; NaN is 0.
// Inline, as encoders call it for every sample.
inline int32_t quantise_sample(float sample, uint32_t bits) {
  if (sample != sample) return 0;
  const double top = double(int64_t(1) << (bits - 1));
  const double v = double(sample) * top;
  // What would round past the range is limited first. Within it, v has at most 24 significant
  // bits (a float's), so v ± 0.5 is exact and truncating it rounds halves away from zero.
  if (v >= top - 0.5) return int32_t(top - 1);
  if (v <= -top - 0.5) return int32_t(-top);
  return int32_t(v < 0 ? v - 0.5 : v + 0.5);
}

// quantise_sample over a block, four samples at a time, to the same values.
void quantise_samples(const float* in, int32_t* out, std::size_t count, uint32_t bits);

// Appends `samples` in a WAV or AIFF encoding: `bits` 16 or 24 (integers, as `quantise_sample`)
// or 32 (IEEE float, unlimited); little-endian for WAV, big-endian for AIFF.
void append_wav_samples(std::string& out, std::span<const float> samples, uint32_t bits);
void append_aiff_samples(std::string& out, std::span<const float> samples, uint32_t bits);

// The header of a WAV file of `frames` frames: 44 bytes for one or two channels, 68 bytes
// (WAVE_FORMAT_EXTENSIBLE) for three or more. `bits` is 16, 24 or 32 (float). Throws Error
// "This audio is too long for WAV/AIFF; use FLAC" when a 32-bit size field can't hold it.
std::string wav_header(uint32_t channels, uint32_t sample_rate, uint32_t bits, uint64_t frames);

// The 54-byte header of an AIFF file of `frames` frames; `bits` is 16 or 24. The data is
// followed by one zero pad byte when its length is odd. Throws like `wav_header`.
std::string aiff_header(uint32_t channels, uint32_t sample_rate, uint32_t bits, uint64_t frames);

// A sample rate as AIFF's 80-bit extended float.
std::array<uint8_t, 10> aiff_sample_rate(uint32_t rate);

// Complete files laid out in memory, for short audio; long renders stream through the
// delivery chain instead.
std::string wav_file(std::span<const float> samples, uint32_t channels, uint32_t sample_rate, uint32_t bits);
std::string aiff_file(std::span<const float> samples, uint32_t channels, uint32_t sample_rate, uint32_t bits);

}  // namespace vellora
