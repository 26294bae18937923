/*
 * Measures synthetic signals whose loudness is known beforehand and compares the meter's
 * integrated loudness, range and peaks with those figures. The expected values come from the EBU
 * test cases, from arithmetic on sines, and from two other meters, libebur128 and ffmpeg. Most
 * signals start in stereo_tone(), which returns interleaved stereo; the tests for other layouts
 * copy its left channel into the channels they need. measure_loudness() takes a whole signal at
 * once, and the last test holds LoudnessMeter, fed piece by piece, to the same result.
 */
#include "core/audio/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/audio/output_file.h"
#include "core/audio/pcm.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

constexpr uint32_t kRate = 48000;

// One stretch of a 1 kHz tone on both channels of a stereo signal.
struct Segment {
  double seconds;
  // The peak level of the sine, not its RMS: -20 gives an amplitude of 0.1.
  double dbfs;
};

// The segments one after the other, the phase running on across them, as the EBU test
// signals are made. One period of the tone is computed and repeated (1 kHz is 48 samples).
std::vector<float> stereo_tone(const std::vector<Segment>& segments, uint32_t frequency = 1000) {
  // The shortest run of samples that holds whole cycles: 48 at 1000 Hz, but 48000 at 997 Hz, as
  // 997 and 48000 share no factor.
  std::vector<double> period(kRate / std::gcd(kRate, frequency));
  for (std::size_t i = 0; i < period.size(); ++i)
    period[i] = std::sin(2 * M_PI * frequency * double(i) / kRate);
  std::vector<float> out;
  // Counts across segments and isn't reset, or the tone could jump at a join and add a click to
  // the measurement.
  std::size_t n = 0;
  for (const Segment& s : segments) {
    double amplitude = std::pow(10.0, s.dbfs / 20);
    // Rounded, as a product such as 1.34 * 48000 may land just below the whole number and
    // truncation would drop a frame.
    auto frames = std::size_t(std::llround(s.seconds * kRate));
    out.reserve(out.size() + 2 * frames);
    for (std::size_t i = 0; i < frames; ++i, ++n) {
      auto v = float(amplitude * period[n % period.size()]);
      out.push_back(v);
      out.push_back(v);
    }
  }
  return out;
}

// A second opinion from an independent implementation, with its default channel map. The library
// counts frames, hence the division by the channels.
double ebur128_integrated(const std::vector<float>& samples, uint32_t channels, uint32_t rate) {
  ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I);
  ebur128_add_frames_float(st, samples.data(), samples.size() / channels);
  double value = 0;
  ebur128_loudness_global(st, &value);
  ebur128_destroy(&st);
  return value;
}

TEST(Loudness, EbuTech3341IntegratedCasesAgreeWithTheStandardAndLibebur128) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double expected;
  };
  std::vector<Segment> case9;
  for (int i = 0; i < 5; ++i) {
    case9.push_back({1.34, -20});
    case9.push_back({1.66, -30});
  }
  // A stereo sine reads its own peak level: each channel's mean square lies 3.01 dB below the
  // peak, and the sum of two equal channels adds that back. In case 3 the ungated mean is about
  // -24.2, which puts the relative gate, 10 LU lower, at -34.2; the -36 parts drop out and -23
  // remains. Case 4 adds parts at -72, under the absolute gate of -70. In cases 5 and 9 nothing is
  // gated and the energies average to -23.
  const std::vector<Case> cases = {
      {"case 1", {{20, -23}}, -23},
      {"case 2", {{20, -33}}, -33},
      {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23},
      {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
      {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23},
      {"case 9", case9, -23},
  };
  for (const Case& c : cases) {
    std::vector<float> signal = stereo_tone(c.segments);
    Loudness l = measure_loudness(signal, 2, kRate);
    EXPECT_NEAR(l.integrated, c.expected, 0.1) << c.name;
    EXPECT_NEAR(l.integrated, ebur128_integrated(signal, 2, kRate), 0.01) << c.name;
  }
}

TEST(Loudness, EbuTech3342LoudnessRangeCases) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double expected;
  };
  // The range runs between percentiles of the 3 s loudness values that pass a gate 20 LU below
  // their mean. In case 4 the mean is about -26.7 and the gate -46.7, so the -50 parts fall out
  // and -35 to -20 leaves 15. In case 3 the gate is near -43, so -40 still counts.
  const std::vector<Case> cases = {
      {"case 1", {{20, -20}, {20, -30}}, 10},
      {"case 2", {{20, -20}, {20, -15}}, 5},
      {"case 3", {{20, -40}, {20, -20}}, 20},
      {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(measure_loudness(stereo_tone(c.segments), 2, kRate).range, c.expected, 1) << c.name;
  }
}

TEST(Loudness, AgreesWithFfmpegsMeter) {
  ASSERT_TRUE(test::installed({"ffmpeg"}));
  // A tone pair that fades in over a second, so the references' true peaks are comparable.
  std::vector<float> signal;
  for (std::size_t i = 0; i < 6 * kRate; ++i) {
    double t = double(i) / kRate;
    double fade = std::min(1.0, t);
    signal.push_back(
        float(fade * (0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t))));
    signal.push_back(float(fade * 0.5 * std::sin(2 * M_PI * 660 * t)));
  }
  test::TempDir dir;
  // 32 bits means float samples here, so ffmpeg measures the same values, with no quantising
  // between.
  write_atomically(dir / "tones.wav", wav_file(signal, 2, kRate, 32));
  std::string out = test::run("ffmpeg -hide_banner -nostats -i " + test::quoted(dir / "tones.wav") +
                              " -af ebur128=peak=true:framelog=verbose -f null - 2>&1");
  auto figure = [&](const std::string& label) {
    // The last match is the one in the summary ffmpeg prints at the end, should a label also occur
    // earlier in the log.
    std::size_t at = out.rfind(label);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + label.size()));
  };
  Loudness l = measure_loudness(signal, 2, kRate);
  EXPECT_NEAR(l.integrated, figure("I:"), 0.1);
  EXPECT_NEAR(l.true_peak, figure("Peak:"), 0.5);
}

TEST(Loudness, SineAtAQuarterOfTheRateReadsItsTruePeak) {
  // Samples at 45° fall at ±0.7071 (−3.01 dBFS); the waveform between them reaches 1.0.
  std::vector<float> signal;
  for (std::size_t i = 0; i < kRate; ++i) signal.push_back(float(std::sin(M_PI / 2 * double(i) + M_PI / 4)));
  Loudness l = measure_loudness(signal, 1, kRate);
  EXPECT_NEAR(l.sample_peak, -3.01, 0.01);
  // The sample peak itself would miss this by 3 dB, twenty times the tolerance.
  EXPECT_NEAR(l.true_peak, 0.0, 0.15);
}

TEST(Loudness, FullScale997HzSineMeasuresMinus3Point01) {
  std::vector<float> mono, left_only;
  for (std::size_t i = 0; i < 4 * kRate; ++i) {
    auto v = float(std::sin(2 * M_PI * 997 * double(i) / kRate));
    mono.push_back(v);
    left_only.push_back(v);
    // Channels are summed, not averaged: a silent right channel must leave the reading at -3.01,
    // where a mean of the two would give -6.02.
    left_only.push_back(0);
  }
  for (const Loudness& l : {measure_loudness(mono, 1, kRate), measure_loudness(left_only, 2, kRate)}) {
    EXPECT_NEAR(l.integrated, -3.01, 0.005);
    EXPECT_NEAR(l.range, 0.0, 0.005);
  }
}

TEST(Loudness, ShortSilentAndSurroundSignals) {
  const double inf = std::numeric_limits<double>::infinity();
  // Shorter than one 400 ms block: no loudness, peaks still there.
  Loudness short_one = measure_loudness(stereo_tone({{0.3, -6}}), 2, kRate);
  EXPECT_EQ(short_one.integrated, -inf);
  EXPECT_EQ(short_one.range, 0);
  EXPECT_NEAR(short_one.sample_peak, -6, 0.01);
  // Between 0.4 s and 3 s: loudness, no range.
  Loudness medium = measure_loudness(stereo_tone({{2, -20}}), 2, kRate);
  EXPECT_NEAR(medium.integrated, -20, 0.1);
  EXPECT_EQ(medium.range, 0);
  Loudness silence = measure_loudness(std::vector<float>(2 * kRate * 2, 0.0f), 2, kRate);
  EXPECT_EQ(silence.integrated, -inf);
  EXPECT_EQ(silence.true_peak, -inf);
  EXPECT_EQ(silence.sample_peak, -inf);
  EXPECT_EQ(silence.range, 0);

  // The same tone on one channel of a 5.1 or a 5.0 signal.
  auto on_channel = [](uint32_t channels, uint32_t which) {
    std::vector<float> tone = stereo_tone({{3, -20}});
    std::vector<float> out(tone.size() / 2 * channels, 0.0f);
    // The tone goes to one channel and the rest stay silent, so differences between two results
    // come from the channel weights alone.
    for (std::size_t f = 0; f < tone.size() / 2; ++f) out[f * channels + which] = tone[2 * f];
    return measure_loudness(out, channels, kRate);
  };
  Loudness front = on_channel(6, 0), lfe = on_channel(6, 3), surround = on_channel(6, 4);
  // Channel 3 of six is the LFE, which has no part in loudness but still counts for the peaks.
  // With five channels, index 3 is a surround instead, as checked below.
  EXPECT_EQ(lfe.integrated, -inf);
  EXPECT_NEAR(lfe.sample_peak, front.sample_peak, 1e-9);
  // Surrounds weigh 1.41 in the sum, which is about 1.49 dB.
  EXPECT_NEAR(surround.integrated - front.integrated, 10 * std::log10(1.41), 1e-6);
  for (uint32_t which : {0u, 1u, 2u}) EXPECT_NEAR(on_channel(5, which).integrated, front.integrated, 1e-6);
  for (uint32_t which : {3u, 4u}) {
    EXPECT_NEAR(on_channel(5, which).integrated - front.integrated, 10 * std::log10(1.41), 1e-6) << which;
  }
}

// EBU Tech 3341 case 6: a 1 kHz tone on 5.0 channels (L R C Ls Rs) at -28, -28, -24, -30 and
// -30 dBFS reads -23 LUFS.
TEST(Loudness, FiveChannelSurroundsWeighAsInBs1770) {
  // At 0 dBFS the tone has amplitude 1, so each channel only needs its own gain.
  std::vector<float> tone = stereo_tone({{20, 0}});
  const double dbfs[5] = {-28, -28, -24, -30, -30};
  std::vector<float> signal(tone.size() / 2 * 5);
  for (std::size_t f = 0; f < tone.size() / 2; ++f) {
    for (int c = 0; c < 5; ++c) signal[f * 5 + c] = float(tone[2 * f] * std::pow(10.0, dbfs[c] / 20));
  }
  Loudness l = measure_loudness(signal, 5, kRate);
  EXPECT_NEAR(l.integrated, -23, 0.1);
  EXPECT_NEAR(l.integrated, ebur128_integrated(signal, 5, kRate), 0.01);
}

TEST(Loudness, AtHighRatesTruePeakIsSamplePeak) {
  for (uint32_t rate : {176400u, 192000u}) {
    std::vector<float> signal;
    for (std::size_t i = 0; i < rate / 2; ++i)
      signal.push_back(float(0.7 * std::sin(M_PI / 2 * double(i) + 0.3)));
    Loudness l = measure_loudness(signal, 1, rate);
    EXPECT_EQ(l.true_peak, l.sample_peak) << rate;
  }
}

TEST(Loudness, StreamingInUnevenBlocksMatchesOnePass) {
  std::vector<float> signal = stereo_tone({{4, -18}, {3, -30}}, 997);
  Loudness whole = measure_loudness(signal, 2, kRate);
  LoudnessMeter meter(2, kRate);
  std::size_t frames = signal.size() / 2, pos = 0, step = 1;
  while (pos < frames) {
    std::size_t n = std::min(step, frames - pos);
    meter.add(signal.data() + pos * 2, n);
    pos += n;
    // The steps go 1, 8, 57, 400, 2801, 4599 and on, never above 5003 frames, so calls end at
    // irregular places within the meter's windows.
    step = step * 7 % 5003 + 1;
  }
  Loudness streamed = meter.result();
  // Loudness may differ in the last digits when sums are grouped differently; a maximum doesn't
  // depend on grouping, so the peaks must be equal.
  EXPECT_NEAR(streamed.integrated, whole.integrated, 1e-9);
  EXPECT_NEAR(streamed.range, whole.range, 1e-9);
  EXPECT_EQ(streamed.true_peak, whole.true_peak);
  EXPECT_EQ(streamed.sample_peak, whole.sample_peak);
}

}  // namespace
}  // namespace vellora
