/*
 * Checks the path from a decoded buffer to a delivered file, first the decisions and then the
 * rendering. Small tables pin how channels, gain, sample rate, bit depth and dither are chosen
 * from what an item asks for and what the source is. The later tests feed those answers into
 * RenderSettings in the order the chain needs: loudness gives the gain, and depth, gain and
 * conversion together decide the dither. render_to_file then has to give exact, repeatable files
 * that other tools read the same way. It must also refuse what can't be delivered before touching
 * the disk, and keep an older file when writing fails.
 */
#include "core/deliver/render_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/audio/decode.h"
#include "core/audio/mp3_encoder.h"
#include "core/base/error.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
// Silence has no finite level in decibels, so its loudness and peaks are minus infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A stereo source of tones that fades in, stored at 24 bits (every sample a multiple of 2^−23).
AudioBuffer source_24bit(double seconds, uint32_t rate) {
  AudioBuffer audio{{}, 2, rate, 24};
  auto frames = std::size_t(seconds * rate);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    // The fade reaches full level after a quarter of a second.
    double fade = std::min(1.0, t * 4);
    // One left and one right value are pushed per frame, which interleaves the channels. The left
    // tones add up to at most 0.4, so the source itself can't clip.
    for (double v : {0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 5000 * t),
                     0.25 * std::sin(2 * M_PI * 660 * t)}) {
      // 8388608 is 2^23. A float holds 24 significant bits, so every such multiple below 1 is
      // stored exactly, and a 24-bit file can give back the very same samples.
      audio.samples.push_back(float(std::round(fade * v * 8388608) / 8388608));
    }
  }
  return audio;
}

TEST(RenderChain, ChannelMapping) {
  const float stereo[] = {0.5f, -0.25f, 1.0f, 0.0f};
  float out[12];
  // Stereo to mono is the mean of each frame: (0.5 − 0.25) / 2 = 0.125 and (1 + 0) / 2 = 0.5.
  map_channels(stereo, 2, 2, 1, out);
  EXPECT_EQ(out[0], 0.125f);
  EXPECT_EQ(out[1], 0.5f);
  // When more channels are asked for than the source has, its last channel is repeated: the third
  // output copies the right one.
  map_channels(stereo, 2, 2, 3, out);
  EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{0.5f, -0.25f, -0.25f, 1.0f, 0.0f, 0.0f}));
  const float mono[] = {0.1f, 0.2f};
  map_channels(mono, 2, 1, 2, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
  const float six[] = {1, 2, 3, 4, 5, 6};
  // Going from six channels to two keeps the first two and drops the rest; nothing is folded down
  // into them.
  map_channels(six, 1, 6, 2, out);
  EXPECT_EQ(std::vector<float>(out, out + 2), (std::vector<float>{1, 2}));

  AudioBuffer two{{0.1f, 0.2f}, 2, 48000, std::nullopt};
  // Asking for 0 channels keeps the source's own count.
  EXPECT_EQ(output_channels(two, 0), 2u);
  EXPECT_EQ(output_channels(two, 1), 1u);
  // A buffer without a whole frame keeps its 2 channels even though mono is asked for.
  EXPECT_EQ(output_channels(AudioBuffer{{}, 2, 48000, std::nullopt}, 1), 2u);  // no whole frame
}

// The gain is target minus loudness, limited to ceiling minus true peak. In the first case the
// target wants −14 + 20 = 6 dB but the −1 ceiling leaves −1 + 3 = 2 dB, so 2 is applied and
// reported as held. Silence gets 0 rather than an infinite gain. A true peak that is NaN or minus
// infinity sets no limit, so the full 6 dB stands.
TEST(RenderChain, NormalisingGain) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double integrated, true_peak;
    std::optional<double> target;
    bool normalize;
    double db;
    bool held;
  };
  for (const Case& c : {Case{"held by the ceiling", -20, -3, -14, true, 2, true},
                        Case{"cut to the target", -10, -4, -14, true, -4, false},
                        Case{"silent source", -kInf, -kInf, -14, true, 0, false},
                        Case{"normalising off", -30, -10, -14, false, 0, false},
                        Case{"no target", -30, -10, std::nullopt, true, 0, false},
                        Case{"true peak unknown", -20, nan, -14, true, 6, false},
                        Case{"true peak silent", -20, -kInf, -14, true, 6, false}}) {
    Gain g = normalising_gain(Loudness{c.integrated, 0, c.true_peak, c.true_peak}, c.target, -1, c.normalize);
    EXPECT_DOUBLE_EQ(g.db, c.db) << c.name;
    EXPECT_EQ(g.held_by_ceiling, c.held) << c.name;
  }
}

TEST(RenderChain, RatesDepthsAndDither) {
  using F = OutputFormat;
  struct RateCase {
    F format;
    std::optional<uint32_t> item;
    uint32_t source, expected;
  };
  // WAV and FLAC take the item's rate, or the source's when the item names none. MP3 tops out at
  // 48000 Hz, so higher rates come down: multiples of 44100, such as 88200 and 176400, go to
  // 44100, and 96000 and 64000 go to 48000.
  for (RateCase c : {RateCase{F::Mp3, 96000, 44100, 48000}, RateCase{F::Mp3, 88200, 44100, 44100},
                     RateCase{F::Mp3, 176400, 44100, 44100}, RateCase{F::Mp3, 64000, 44100, 48000},
                     RateCase{F::Mp3, std::nullopt, 88200, 44100}, RateCase{F::Wav, 96000, 44100, 96000},
                     RateCase{F::Flac, std::nullopt, 22050, 22050}}) {
    EXPECT_EQ(output_sample_rate(c.format, c.item, c.source), c.expected);
  }

  struct DepthCase {
    F format;
    std::optional<uint32_t> item, source;
    std::optional<OutputDepth> expected;
  };
  // An item's depth wins over the source's and is then brought to one the format can hold: WAV
  // turns 8 into 16, 20 into 24 and 64 into 32, and FLAC stops at 24. The two numbers of the pair
  // differ just for AIFF at 20 bits. MP3 has no bit depth, so there is no value at all.
  for (const DepthCase& c :
       {DepthCase{F::Wav, std::nullopt, std::nullopt, OutputDepth{24, 24}},
        DepthCase{F::Wav, std::nullopt, 16, OutputDepth{16, 16}},
        DepthCase{F::Wav, 8, 24, OutputDepth{16, 16}}, DepthCase{F::Wav, 20, 24, OutputDepth{24, 24}},
        DepthCase{F::Wav, 32, 24, OutputDepth{32, 32}},
        DepthCase{F::Wav, std::nullopt, 64, OutputDepth{32, 32}},
        DepthCase{F::Aiff, 20, 24, OutputDepth{20, 24}}, DepthCase{F::Aiff, 12, 24, OutputDepth{16, 16}},
        DepthCase{F::Flac, std::nullopt, 32, OutputDepth{24, 24}}, DepthCase{F::Mp3, 24, 24, std::nullopt}}) {
    EXPECT_EQ(output_depth(c.format, c.item, c.source), c.expected);
  }

  struct DitherCase {
    const char* name;
    F format;
    OutputDepth depth;
    double gain;
    bool converted;
    std::optional<uint32_t> source;
    bool expected;
  };
  // Dither is needed where samples no longer fit the output's steps: after gain or conversion,
  // from a float source, or from one deeper than the output. Widening 16 bits to 24 is exact and
  // needs none. Float WAV and MP3 go without it even with gain and conversion, because they aren't
  // rounded to integer steps here.
  for (const DitherCase& c : {DitherCase{"untouched 24-bit", F::Wav, {24, 24}, 0, false, 24, false},
                              DitherCase{"16-bit into 24", F::Flac, {24, 24}, 0, false, 16, false},
                              DitherCase{"converted", F::Wav, {24, 24}, 0, true, 24, true},
                              DitherCase{"gain", F::Aiff, {24, 24}, -0.5, false, 24, true},
                              DitherCase{"float source", F::Wav, {24, 24}, 0, false, std::nullopt, true},
                              DitherCase{"deeper source", F::Flac, {16, 16}, 0, false, 24, true},
                              DitherCase{"float WAV", F::Wav, {32, 32}, -3, true, std::nullopt, false},
                              DitherCase{"MP3", F::Mp3, {24, 24}, -3, true, std::nullopt, false}}) {
    EXPECT_EQ(needs_dither(c.format, c.depth, c.gain, c.converted, c.source), c.expected) << c.name;
  }
}

TEST(RenderChain, DitherIsRepeatableTriangularNoiseOfOneStep) {
  std::vector<float> a(20000, 0.0f), b(20000, 0.0f);
  // Each call starts from a new TpdfDither, so equal results mean that the noise restarts from the
  // same state every time. The input is all zeros, which leaves the noise itself in the buffer.
  TpdfDither().apply(a.data(), a.size(), 16);
  TpdfDither().apply(b.data(), b.size(), 16);
  EXPECT_EQ(a, b);
  // One step at 16 bits is 2^−15 of full scale. The noise has to stay strictly within one step
  // either way.
  double sum = 0, step = std::ldexp(1.0, -15);
  for (float v : a) {
    EXPECT_LT(std::fabs(v), step);
    sum += v;
  }
  // Triangular noise of this width averages out to about 0.003 steps over 20000 samples, so a
  // twentieth of a step is a wide margin that still shows a constant offset.
  EXPECT_LT(std::fabs(sum / double(a.size())), step / 20);
}

TEST(RenderChain, AnUntouched24BitRenderIsBitIdenticalAndRendersRepeat) {
  test::TempDir dir;
  AudioBuffer source = source_24bit(1.5, 48000);
  RenderSettings same;
  same.format = OutputFormat::Wav;
  same.sample_rate = 48000;
  same.depth = *output_depth(same.format, 24, source.bits);
  same.dither = needs_dither(same.format, same.depth, 0, false, source.bits);
  // Dither would change the samples, and the comparison below would then fail for the wrong
  // reason.
  ASSERT_FALSE(same.dither);
  render_to_file(source, same, dir / "same.wav");
  EXPECT_EQ(decode_audio(dir / "same.wav").samples, source.samples);

  // Gain, conversion and dither give the same bytes every time, in every format.
  for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Aiff, OutputFormat::Flac, OutputFormat::Mp3}) {
    if (format == OutputFormat::Mp3) {
      // MP3 needs the LAME library, which is loaded at run time. When it can't be loaded the test
      // fails and gives the loader's reason.
      ASSERT_NE(load_lame().handle, nullptr) << load_lame().failure;
    }
    RenderSettings s;
    s.format = format;
    s.gain_db = -2.5;
    s.sample_rate = 44100;
    // MP3 gives no depth, so the settings keep their default there.
    if (auto depth = output_depth(format, 16, source.bits)) s.depth = *depth;
    s.dither = needs_dither(format, s.depth, s.gain_db, true, source.bits);
    // The folders "one" and "two" don't exist yet; the render makes them. The name has no
    // extension, so the format has to come from the settings.
    render_to_file(source, s, dir / "one" / "x");
    render_to_file(source, s, dir / "two" / "x");
    EXPECT_EQ(test::read_file(dir / "one" / "x"), test::read_file(dir / "two" / "x")) << int(format);
  }
}

TEST(RenderChain, LoudnessNormalisedRendersCheckOutWithReferenceTools) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(test::installed({"ffmpeg", "soxi", "flac"}));
  test::TempDir dir;
  AudioBuffer source = source_24bit(4, 44100);
  Loudness before = measure_loudness(source.samples, source.channels, source.sample_rate);
  Gain gain = normalising_gain(before, -23.0, -1.0, true);
  // If the ceiling had held the gain back, the renders wouldn't reach −23 and the comparison with
  // ffmpeg would be meaningless.
  ASSERT_FALSE(gain.held_by_ceiling);
  struct Case {
    const char* name;
    OutputFormat format;
    uint32_t channels;
  };
  for (const Case& c : {Case{"r.wav", OutputFormat::Wav, 0}, Case{"r.aif", OutputFormat::Aiff, 0},
                        Case{"r.flac", OutputFormat::Flac, 0}, Case{"r.mp3", OutputFormat::Mp3, 1}}) {
    if (c.format == OutputFormat::Mp3) {
      ASSERT_NE(load_lame().handle, nullptr) << load_lame().failure;
    }
    RenderSettings s;
    s.format = c.format;
    s.channels = c.channels;
    s.gain_db = gain.db;
    // The source is at 44100 Hz, so asking for 48000 puts every case through the rate converter.
    // That is why the dither decision below gets true for a conversion.
    s.sample_rate = output_sample_rate(c.format, 48000, source.sample_rate);
    if (auto depth = output_depth(c.format, std::nullopt, source.bits)) s.depth = *depth;
    s.dither = needs_dither(c.format, s.depth, gain.db, true, source.bits);
    s.tags = {"Song", "Client", "Project"};
    RenderedFile r = render_to_file(source, s, dir / c.name);
    // The length must survive the conversion to the frame: 4 s at 48000 Hz is 192000 frames, with
    // no tail added or lost.
    EXPECT_EQ(r.frames, 4u * 48000) << c.name;
    EXPECT_EQ(r.channels, c.channels == 1 ? 1u : 2u) << c.name;
    std::string file = test::quoted(dir / c.name);
    std::string out =
        test::run("ffmpeg -hide_banner -nostats -i " + file + " -af ebur128=framelog=verbose -f null - 2>&1");
    // ffmpeg prints its summary last, so the last "I:" is the integrated loudness of the whole
    // file. Reading two characters further on, stod skips the blanks and stops at the unit.
    std::size_t at = out.rfind("I:");
    ASSERT_NE(at, std::string::npos) << out;
    double measured = std::stod(out.substr(at + 2));
    // The gain was worked out for stereo. A mono mix of different tones has another loudness, so
    // that file is compared with the render's own measurement instead of the target.
    EXPECT_NEAR(measured, c.channels == 1 ? r.after.integrated : -23.0, 0.15) << c.name;
    if (c.format == OutputFormat::Mp3) {
      EXPECT_EQ(test::run_command("mpg123 -q -t " + file + " 2>&1").status, 0);
    } else {
      EXPECT_EQ(test::run("soxi -r " + file), "48000") << c.name;
      EXPECT_EQ(test::run("soxi -s " + file), std::to_string(4 * 48000)) << c.name;
    }
  }
  EXPECT_EQ(test::run_command("flac -s -t " + test::quoted(dir / "r.flac") + " 2>&1").status, 0);
}

TEST(RenderChain, WhatCannotBeDeliveredIsRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  AudioBuffer source = source_24bit(0.1, 48000);
  // Ten whole frames of 33 channels, so the channel count is the one thing wrong with this source.
  AudioBuffer wide{std::vector<float>(33 * 10, 0.0f), 33, 48000, 24};
  struct Case {
    const char* name;
    const AudioBuffer& audio;
    OutputFormat format;
    uint32_t channels, rate;
    const char* message;
  };
  // Each case breaks one limit. The surround MP3 and the wide FLAC use the stereo source, so it is
  // the number of output channels that is checked.
  for (const Case& c : {
           Case{"33 channels", wide, OutputFormat::Wav, 0, 48000, "33 channels can't be delivered (1 to 32)"},
           Case{"slow rate", source, OutputFormat::Wav, 0, 4000,
                "A sample rate of 4000 Hz can't be delivered (8000 to 768000 Hz)"},
           Case{"fast rate", source, OutputFormat::Flac, 0, 800000,
                "A sample rate of 800000 Hz can't be delivered (8000 to 768000 Hz)"},
           Case{"surround MP3", source, OutputFormat::Mp3, 6, 48000, "MP3 is mono or stereo only"},
           Case{"wide FLAC", source, OutputFormat::Flac, 9, 48000,
                "FLAC: 9 channels can't be encoded (1 to 8)"},
       }) {
    RenderSettings s;
    s.format = c.format;
    s.channels = c.channels;
    s.sample_rate = c.rate;
    try {
      render_to_file(c.audio, s, dir / "out" / "x");
      ADD_FAILURE() << c.name << " was rendered";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // A render makes missing folders, so the absence of "out" shows that each refusal came before
  // the first step on disk.
  EXPECT_FALSE(fs::exists(dir / "out"));
  // An empty source still makes a valid, empty file.
  RenderSettings s;
  s.sample_rate = 48000;
  RenderedFile r = render_to_file(AudioBuffer{{}, 2, 48000, 24}, s, dir / "empty.wav");
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.after.integrated, -kInf);
  // The 44 bytes are a bare WAV header: 12 for RIFF, 24 for the format chunk and 8 for the heading
  // of an empty data chunk.
  EXPECT_EQ(fs::file_size(dir / "empty.wav"), 44u);
}

TEST(RenderChain, AFileThatCantBeFinishedLeavesTheOldOneAndNamesItsPath) {
  test::TempDir dir;
  AudioBuffer source = source_24bit(3, 48000);
  for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Flac, OutputFormat::Mp3}) {
    if (format == OutputFormat::Mp3) {
      ASSERT_NE(load_lame().handle, nullptr) << load_lame().failure;
    }
    fs::path target = dir / ("Mix." + std::to_string(int(format)));
    test::write_file(target, "the last delivery's file");
    RenderSettings s;
    s.format = format;
    s.sample_rate = 48000;
    // At 320 kbps, 3 s of MP3 is about 120000 bytes. The limit below is 16384, so even the
    // smallest file here runs into it partway.
    s.kbps = 320;
    if (auto depth = output_depth(format, 24, source.bits)) s.depth = *depth;
    std::string error = "no error";
    {
      // The disk fills a little way into the file.
      test::FileSizeLimit full(16 << 10);
      try {
        render_to_file(source, s, target);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    // The message names the path that was asked for, whichever file was being written when the
    // space ran out.
    EXPECT_EQ(error, "writing " + target.string() + ": File too large") << int(format);
    // The old content must stay whole: neither emptied at the start nor partly overwritten.
    EXPECT_EQ(test::read_file(target), "the last delivery's file") << int(format);
  }
}

}  // namespace
}  // namespace vellora
