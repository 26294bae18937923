// The meter's figures and the rendered files of fixed signals, pinned to the bit: the chain
// may be rearranged (streamed, threaded, fused) but never change a figure or a byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/audio/decode.h"
#include "core/audio/loudness.h"
#include "core/audio/mp3_encoder.h"
#include "core/deliver/render_chain.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Signals made without the maths library, so they are the same on every machine: noise from
// an integer generator through a one-pole low-pass, and tones from a recursive oscillator.
struct Signal {
  uint32_t channels;
  uint32_t rate;
  double seconds;
  bool integer24;  // rounded to 24-bit steps, as a decoded 24-bit file is
};

AudioBuffer make_signal(const Signal& s) {
  AudioBuffer audio{{}, s.channels, s.rate, std::nullopt};
  if (s.integer24) audio.bits = 24;
  auto frames = std::size_t(s.seconds * s.rate);
  audio.samples.resize(frames * s.channels);
  // Seeded once for the whole signal, not per channel, so the channels get different noise but
  // each call repeats it exactly. The state must not be zero, because the shifts and xors below
  // would then give zero for ever.
  uint64_t state = 0x243F6A8885A308D3ull;
  for (uint32_t c = 0; c < s.channels; ++c) {
    // 2·cos(w) for tones near 440 Hz · (c + 1) at 48 kHz, written out as literals.
    const double k = 1.9966 - 0.0021 * c * c;
    // The oscillator starts from two past values. One of them has to be nonzero or the tone would
    // stay silent: for the first channel the first value is −0.02.
    double y1 = 0, y2 = 0.02 + 0.01 * c, low = 0;
    const double level = 0.35 - 0.04 * c;
    for (std::size_t f = 0; f < frames; ++f) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // The shift leaves 53 bits, which a double holds exactly. Taking away 2^52 and dividing by
      // 2^52 maps them to the range from −1 up to, but not including, 1.
      double white = double(int64_t(state >> 11) - (int64_t(1) << 52)) / double(int64_t(1) << 52);
      low += 0.2 * (white - low);
      double tone = k * y1 - y2;
      y2 = y1;
      y1 = tone;
      // The fade-in takes half a second, which is 24000 frames at 48 kHz.
      double fade = std::min(1.0, double(f) / (0.5 * s.rate));
      // The level climbs from 0.6 towards 1.0 over three seconds and then drops back, so longer
      // signals have a loudness range to measure.
      double swell = 0.6 + 0.4 * double(f % (3 * s.rate)) / (3.0 * s.rate);
      double v = fade * level * swell * (0.8 * low + tone);
      // Rounds to multiples of 2^−23, the steps of a 24-bit file.
      if (s.integer24) v = std::nearbyint(v * 8388608) / 8388608;
      // Channels are made one after the other but stored interleaved, so frame f of channel c is
      // at f · channels + c.
      audio.samples[f * s.channels + c] = float(v);
    }
  }
  return audio;
}

// Hexadecimal floating point writes out the exact value, so comparing the texts compares the
// doubles to their last bit. Shortened decimals could hide a small change.
std::string hex(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", v);
  return buffer;
}

// The expected strings in the tables below follow this order: integrated loudness, range, true
// peak, sample peak.
std::string figures(const Loudness& l) {
  return hex(l.integrated) + " " + hex(l.range) + " " + hex(l.true_peak) + " " + hex(l.sample_peak);
}

// The 64-bit FNV-1a hash: each byte is mixed in by xor before the multiplication, and the product
// wraps round modulo 2^64.
uint64_t fnv1a(const void* data, std::size_t size, uint64_t h = 0xcbf29ce484222325ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// A file that can't be opened gives an empty string, so a missing render shows up as a wrong hash.
std::string file_bytes(const fs::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

// The written file's bytes; for FLAC its decoded samples, which libFLAC's choice of coding
// doesn't change.
uint64_t content_hash(const fs::path& path, OutputFormat format) {
  if (format == OutputFormat::Flac) {
    AudioBuffer decoded = decode_audio(path);
    // Hashes the bytes of the floats themselves, so a change in the last bit of one sample changes
    // the result.
    return fnv1a(decoded.samples.data(), decoded.samples.size() * sizeof(float));
  }
  std::string bytes = file_bytes(path);
  return fnv1a(bytes.data(), bytes.size());
}

// Shared by the tests below: altering one of these signals makes every figure and hash pinned to
// it wrong.
const Signal kStereo{2, 48000, 8, true};
const Signal kMono44{1, 44100, 5, false};
const Signal kSurround{6, 48000, 4, true};

TEST(FixedOutputs, MeasurementsStayBitForBit) {
  struct Case {
    const char* name;
    Signal signal;
    const char* expected;
  };
  // Two figures come from signals that are too short. At 0.3 s there isn't one full 400 ms block,
  // so the integrated loudness is minus infinity while the peaks are still read. At 1 s there is
  // no 3 s window for the range, which stays 0.
  for (const Case& c : {
           Case{"stereo 48 kHz", kStereo,
                "-0x1.2ec3c3cbbc1ddp+4 0x1.09183407df2p-5 -0x1.51dec15b4ceep+3 -0x1.534274b3a8029p+3"},
           Case{"mono 44.1 kHz", kMono44,
                "-0x1.617ce9b6113dep+4 0x1.4f815bcf09e8p-3 -0x1.51d8e2b035e08p+3 -0x1.51d8e2b035e08p+3"},
           Case{"5.1", kSurround,
                "-0x1.0a8761025269bp+4 0x1.ba2646c65048p-3 -0x1.51dec15b4ceep+3 -0x1.534274b3a8029p+3"},
           Case{"stereo 96 kHz",
                {2, 96000, 3.5, false},
                "-0x1.244b339efebfdp+4 0x1.b85c5ba5dc7p-3 -0x1.5b61d563d8a82p+3 -0x1.5d554e120de49p+3"},
           Case{"mono 192 kHz",
                {1, 192000, 1, false},
                "-0x1.677625155ff4ap+4 0x0p+0 -0x1.b2a95e486854cp+3 -0x1.b2a95e486854cp+3"},
           Case{"short stereo",
                {2, 48000, 0.3, true},
                "-inf 0x0p+0 -0x1.3b56bf2af1616p+4 -0x1.3bdf2bd64f398p+4"},
       }) {
    AudioBuffer audio = make_signal(c.signal);
    EXPECT_EQ(figures(measure_loudness(audio.samples, audio.channels, audio.sample_rate)), c.expected)
        << c.name;
  }
  // A NaN spoils the loudness and the interpolated peaks around it, and nothing else; an
  // infinity is the peak.
  struct Spoilt {
    const char* name;
    std::size_t at;
    float value;
    const char* expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Spoilt& c : {Spoilt{"NaN", 20001, std::numeric_limits<float>::quiet_NaN(),
                                 "-inf 0x0p+0 -0x1.b1d9d27978c54p+3 -0x1.b2219e333d1fp+3"},
                          Spoilt{"infinities", 30000, inf, "-inf 0x0p+0 inf inf"}}) {
    AudioBuffer audio = make_signal({2, 48000, 1.2, false});
    // With two channels, index 20001 is the right channel of frame 10000, and three further on is
    // the left channel of frame 10002. Each case therefore spoils both channels, a frame or two
    // apart.
    audio.samples[c.at] = c.value;
    audio.samples[c.at + 3] = -c.value;
    EXPECT_EQ(figures(measure_loudness(audio.samples, audio.channels, audio.sample_rate)), c.expected)
        << c.name;
  }
}

TEST(FixedOutputs, RenderedFilesStayBitForBit) {
  test::TempDir dir;
  struct Case {
    const char* name;
    Signal signal;
    OutputFormat format;
    uint32_t channels, rate, bits;
    double gain_db;
    const char* after;
    uint64_t hash;
  };
  using F = OutputFormat;
  // The figures after the render describe the samples before dither and rounding: the 24-bit FLAC
  // and the float WAV with the same −4.25 dB gain share them to the last bit. That gain takes the
  // loudness from about −18.93 to −23.18. The untouched WAV has the same figures as the stereo
  // signal in the test above.
  for (const Case& c : {
           Case{"FLAC 24 normalised", kStereo, F::Flac, 0, 48000, 24, -4.25,
                "-0x1.72c3c430ab085p+4 0x1.09183464a6ep-5 -0x1.d9dec2c2aa284p+3 -0x1.db42761979e28p+3",
                14474495622307258668ull},
           Case{"WAV 16 raised", kStereo, F::Wav, 0, 48000, 16, 1.5,
                "-0x1.16c3c41052783p+4 0x1.09183378476p-5 -0x1.21dec286a44bap+3 -0x1.234275ee9b712p+3",
                5478320965464096618ull},
           Case{"WAV float", kStereo, F::Wav, 0, 48000, 32, -4.25,
                "-0x1.72c3c430ab085p+4 0x1.09183464a6ep-5 -0x1.d9dec2c2aa284p+3 -0x1.db42761979e28p+3",
                1421842309140856048ull},
           Case{"WAV 24 untouched", kStereo, F::Wav, 0, 48000, 24, 0,
                "-0x1.2ec3c3cbbc1ddp+4 0x1.09183407df2p-5 -0x1.51dec15b4ceep+3 -0x1.534274b3a8029p+3",
                17633332694213867782ull},
           Case{"AIFF mono", kStereo, F::Aiff, 1, 48000, 24, -2,
                "-0x1.aef6493caeaebp+4 0x1.50484888b0cp-5 -0x1.d72eaa8ccda35p+3 -0x1.d9b66ae084886p+3",
                17604982171236665252ull},
           Case{"WAV from 44.1 kHz mono", kMono44, F::Wav, 2, 48000, 24, 0,
                "-0x1.319e71e4ea469p+4 0x1.4f4cb5f1f72p-3 -0x1.5205850a347bap+3 -0x1.5472d99f415ap+3",
                3033799150925864929ull},
           Case{"FLAC 16 from 5.1", kSurround, F::Flac, 2, 44100, 16, -1,
                "-0x1.422948f61e16bp+4 0x1.bfecbd10fd28p-3 -0x1.6e0fd51843138p+3 -0x1.6fb695e43922ap+3",
                1133097376035279146ull},
       }) {
    AudioBuffer source = make_signal(c.signal);
    RenderSettings s;
    s.format = c.format;
    s.channels = c.channels;
    s.gain_db = c.gain_db;
    s.sample_rate = c.rate;
    // No case here is MP3, so there is a depth to take.
    s.depth = *output_depth(c.format, c.bits, source.bits);
    // The rate changes in two cases, from 44100 to 48000 and from 48000 to 44100, and both of them
    // need dither.
    s.dither = needs_dither(c.format, s.depth, c.gain_db, c.rate != source.sample_rate, source.bits);
    fs::path target = dir / (std::string(c.name) + ".out");
    RenderedFile r = render_to_file(source, s, target);
    EXPECT_EQ(figures(r.after), c.after) << c.name;
    EXPECT_EQ(content_hash(target, c.format), c.hash) << c.name;
  }
}

// An MP3 gets the gained samples undithered: the streamed render gives the bytes that encoding
// those samples in one piece gives.
TEST(FixedOutputs, StreamedMp3IsTheWholeBufferEncoded) {
  ASSERT_NE(load_lame().handle, nullptr) << load_lame().failure;
  test::TempDir dir;
  AudioBuffer source = make_signal(kStereo);
  RenderSettings s;
  s.format = OutputFormat::Mp3;
  s.gain_db = -4.25;
  s.sample_rate = 48000;
  s.tags = {"Song", "Client", "Project"};
  RenderedFile r = render_to_file(source, s, dir / "streamed.mp3");
  std::vector<float> gained = source.samples;
  // The factor is about 0.613. It is rounded to float before the multiplication; keeping it a
  // double could change the last bit of some samples, and with them the encoded bytes.
  const float factor = float(std::pow(10.0, s.gain_db / 20.0));
  for (float& v : gained) v *= factor;
  EXPECT_EQ(figures(r.after), figures(measure_loudness(gained, 2, 48000)));
  // The settings leave the bit rate alone, so this also pins its default at 320 kbps.
  EXPECT_EQ(file_bytes(dir / "streamed.mp3"), encode_mp3(gained, 2, 48000, 320, s.tags));
}

}  // namespace
}  // namespace vellora
