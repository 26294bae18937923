/*
 * Turns float samples into PCM bytes and builds the WAV and AIFF headers that precede them.
 * `wav_file` and `aiff_file` count the whole frames, write a header from that count and append the
 * samples, so header and data agree on the length. Integer depths pass through `quantise_samples`,
 * four samples at a time with SSE2, while a depth of 32 keeps the bits of the float unchanged.
 */
#include "core/audio/pcm.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/error.h"

namespace vellora {

namespace {

// Writes the lowest `bytes` bytes and drops anything above them: 40 in four bytes is 28 00 00 00.
void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void put_be(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

uint64_t data_bytes(uint32_t channels, uint32_t bits, uint64_t frames) {
  return frames * (channels == 0 ? 1 : channels) * (bits / 8);
}

// Takes the value of the RIFF or FORM size field, which counts everything after the first eight
// bytes and has only 32 bits.
void check_fits(uint64_t total_after_eight) {
  if (total_after_eight > std::numeric_limits<uint32_t>::max()) {
    throw Error("This audio is too long for WAV/AIFF; use FLAC");
  }
}

// The 24-bit value 0x123456 comes out as 56 34 12, or as 12 34 56 when big-endian. Negative values
// keep their two's complement form, so the low bytes are enough: −2 at 16 bits is FE FF.
template <bool BigEndian>
void append_samples(std::string& out, std::span<const float> samples, uint32_t bits) {
  std::size_t start = out.size();
  std::size_t width = bits / 8;
  out.resize(start + samples.size() * width);
  char* p = out.data() + start;
  auto put = [&](uint32_t v) {
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t shift = BigEndian ? 8 * (width - 1 - i) : 8 * i;
      *p++ = char((v >> shift) & 0xFF);
    }
  };
  if (bits == 32) {
    for (float s : samples) {
      uint32_t v;
      std::memcpy(&v, &s, 4);
      put(v);
    }
    return;
  }
  // Quantising in blocks through a fixed buffer avoids a second allocation as long as the signal.
  int32_t ints[1024];
  for (std::size_t done = 0; done < samples.size(); done += std::size(ints)) {
    std::size_t n = std::min(std::size(ints), samples.size() - done);
    quantise_samples(samples.data() + done, ints, n, bits);
    for (std::size_t i = 0; i < n; ++i) put(uint32_t(ints[i]));
  }
}

}  // namespace

void quantise_samples(const float* in, int32_t* out, std::size_t count, uint32_t bits) {
  const double top_value = double(int64_t(1) << (bits - 1));
  const __m128d top = _mm_set1_pd(top_value);
  // At 16 bits the limits are 32767.5 and −32768.5, which truncate to 32767 and −32768, so a
  // sample of exactly 1.0 ends at 32767 instead of overflowing.
  const __m128d highest = _mm_set1_pd(top_value - 0.5), lowest = _mm_set1_pd(-top_value - 0.5);
  const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
  // As quantise_sample: v ± 0.5 (the sign of v), limited to what truncates into the range, then
  // truncated; NaN becomes 0. Limiting after adding the half gives the same integers as limiting
  // v before it, and a NaN is masked out whatever the limits made of it.
  auto round = [&](__m128d v) {
    v = _mm_mul_pd(v, top);
    v = _mm_add_pd(v, _mm_or_pd(_mm_and_pd(v, sign), half));
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, lowest), highest));
  };
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 f = _mm_loadu_ps(in + i);
    // The conversion to double takes only the two lower floats, so the upper pair is moved down
    // for the second call; the unpack then joins both pairs in their original order.
    __m128i ints = _mm_unpacklo_epi64(round(_mm_cvtps_pd(f)), round(_mm_cvtps_pd(_mm_movehl_ps(f, f))));
    // The comparison gives all ones for a number and zero for NaN.
    ints = _mm_and_si128(ints, _mm_castps_si128(_mm_cmpord_ps(f, f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), ints);
  }
  // The last one to three samples take the scalar path, which must round exactly as the vector one
  // does, or a sample's value would depend on its position.
  for (; i < count; ++i) out[i] = quantise_sample(in[i], bits);
}

void append_wav_samples(std::string& out, std::span<const float> samples, uint32_t bits) {
  append_samples<false>(out, samples, bits);
}

void append_aiff_samples(std::string& out, std::span<const float> samples, uint32_t bits) {
  append_samples<true>(out, samples, bits);
}

std::string wav_header(uint32_t channels, uint32_t sample_rate, uint32_t bits, uint64_t frames) {
  uint64_t data = data_bytes(channels, bits, frames);
  bool extensible = channels >= 3;
  // 36 is 4 for "WAVE", 24 for the format chunk and 8 for the data chunk's header; the extensible
  // format chunk is 24 bytes longer.
  check_fits(data + (extensible ? 60 : 36));
  // Format tag 3 is IEEE float and 1 is integer PCM.
  uint16_t format = bits == 32 ? 3 : 1;
  std::string h;
  h.reserve(68);
  h += "RIFF";
  put_le(h, data + (extensible ? 60 : 36), 4);
  h += "WAVEfmt ";
  put_le(h, extensible ? 40 : 16, 4);
  put_le(h, extensible ? 0xFFFE : format, 2);
  put_le(h, channels, 2);
  put_le(h, sample_rate, 4);
  // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
  put_le(h, uint64_t(bits / 8) * channels * sample_rate, 4);
  put_le(h, channels * (bits / 8), 2);
  put_le(h, bits, 2);
  if (extensible) {
    // The extension's 22 bytes are the valid bits (2), the speaker mask (4) and the subformat GUID
    // (16).
    put_le(h, 22, 2);
    put_le(h, bits, 2);
    // By default the lowest speaker bits are taken, so four channels give 0xF, up to the 18
    // positions defined. Eight channels instead use the first six and the two side speakers.
    uint32_t mask = channels == 6 ? 0x3F : channels == 8 ? 0x63F : (1u << std::min(channels, 18u)) - 1;
    put_le(h, mask, 4);
    // The format tag forms the first two bytes of the GUID, and the 14 below complete it.
    put_le(h, format, 2);
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    h.append(reinterpret_cast<const char*>(kGuidTail), sizeof kGuidTail);
  }
  h += "data";
  put_le(h, data, 4);
  return h;
}

// Builds an 80-bit extended float: a biased exponent in two bytes, then a 64-bit mantissa whose
// leading 1 is stored. 44100 is 1.3458 × 2^15, so the exponent is 16398 and the bytes are 40 0E AC
// 44 followed by zeros.
std::array<uint8_t, 10> aiff_sample_rate(uint32_t rate) {
  std::array<uint8_t, 10> out{};
  if (rate == 0) return out;
  int e = int(std::floor(std::log2(double(rate))));
  double m = double(rate) / std::ldexp(1.0, e);
  // Covers a logarithm rounded down just below a power of two; the mantissa must stay under 2 to
  // fit its 64 bits.
  if (m >= 2) {
    m /= 2;
    ++e;
  }
  uint16_t exponent = uint16_t(e + 16383);
  auto mantissa = uint64_t(std::ldexp(m, 63));
  out[0] = uint8_t(exponent >> 8);
  out[1] = uint8_t(exponent & 0xFF);
  for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t((mantissa >> (8 * (7 - i))) & 0xFF);
  return out;
}

std::string aiff_header(uint32_t channels, uint32_t sample_rate, uint32_t bits, uint64_t frames) {
  uint64_t data = data_bytes(channels, bits, frames);
  // 46 is 4 for "AIFF", 26 for the COMM chunk and 16 for the start of SSND. Odd data is followed
  // by a pad byte, which counts here.
  check_fits(data + 46 + (data & 1));
  std::string h;
  h.reserve(54);
  h += "FORM";
  put_be(h, data + 46 + (data & 1), 4);
  h += "AIFFCOMM";
  put_be(h, 18, 4);
  put_be(h, channels, 2);
  put_be(h, frames, 4);
  put_be(h, bits, 2);
  auto rate = aiff_sample_rate(sample_rate);
  h.append(reinterpret_cast<const char*>(rate.data()), rate.size());
  h += "SSND";
  // Counts the two four-byte fields that follow, offset and block size, but not the pad byte.
  put_be(h, data + 8, 4);
  put_be(h, 0, 4);
  put_be(h, 0, 4);
  return h;
}

std::string wav_file(std::span<const float> samples, uint32_t channels, uint32_t sample_rate, uint32_t bits) {
  uint64_t frames = samples.size() / (channels == 0 ? 1 : channels);
  std::string out = wav_header(channels, sample_rate, bits, frames);
  // Samples beyond the last whole frame are cut off, to match the header's count.
  append_wav_samples(out, samples.first(frames * (channels == 0 ? 1 : channels)), bits);
  return out;
}

std::string aiff_file(std::span<const float> samples, uint32_t channels, uint32_t sample_rate,
                      uint32_t bits) {
  uint64_t frames = samples.size() / (channels == 0 ? 1 : channels);
  std::string out = aiff_header(channels, sample_rate, bits, frames);
  append_aiff_samples(out, samples.first(frames * (channels == 0 ? 1 : channels)), bits);
  // The header's 54 bytes are even, so an odd total means odd data; this is the pad byte that
  // `aiff_header` has already counted.
  if (out.size() % 2 == 1) out.push_back('\0');
  return out;
}

}  // namespace vellora
