#include "core/audio/flac_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/audio/decode.h"
#include "core/base/error.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

AudioBuffer sine(std::size_t frames, uint32_t channels, uint32_t rate) {
  AudioBuffer audio{{}, channels, rate, std::nullopt};
  for (std::size_t i = 0; i < frames * channels; ++i)
    audio.samples.push_back(float(0.6 * std::sin(double(i) * 0.013)));
  return audio;
}

TEST(FlacWriter, BlocksDepthsAndAReadBackThatMatches) {
  ASSERT_TRUE(test::installed({"flac", "metaflac"}));
  test::TempDir dir;
  struct Case {
    const char* name;
    std::size_t frames;
    uint32_t depth;
    const char* bps;
  };
  for (Case c : {Case{"three.flac", 10000, 24, "24"}, Case{"one.flac", 1000, 16, "16"},
                 Case{"twenty.flac", 5000, 20, "24"}}) {
    AudioBuffer audio = sine(c.frames, 2, 48000);
    encode_flac(dir / c.name, audio, c.depth);
    std::string file = test::quoted(dir / c.name);
    EXPECT_EQ(test::run_command("flac -s -t " + file + " 2>&1").status, 0) << c.name;
    EXPECT_EQ(test::run("metaflac --show-bps " + file), c.bps) << c.name;
    // A fixed-block stream: the shorter last block doesn't count as the minimum.
    EXPECT_EQ(test::run("metaflac --show-min-blocksize " + file), "4096") << c.name;
    EXPECT_EQ(test::run("metaflac --show-total-samples " + file), std::to_string(c.frames)) << c.name;
    // Decoding gives back exactly the quantised samples.
    AudioBuffer back = decode_audio(dir / c.name);
    ASSERT_EQ(back.samples.size(), audio.samples.size());
    double scale = std::ldexp(1.0, std::stoi(c.bps) - 1);
    for (std::size_t i = 0; i < audio.samples.size(); i += 997) {
      EXPECT_EQ(double(back.samples[i]) * scale, std::round(double(audio.samples[i]) * scale)) << i;
    }
  }
  // No frames: a stream of metadata alone.
  encode_flac(dir / "empty.flac", AudioBuffer{{}, 2, 44100, 16}, 16);
  EXPECT_EQ(test::run("metaflac --show-total-samples " + test::quoted(dir / "empty.flac")), "0");
}

TEST(FlacWriter, RefusesWhatItCannotEncodeBeforeWriting) {
  test::TempDir dir;
  for (const AudioBuffer& audio : {sine(100, 2, 192000), sine(100, 9, 48000)}) {
    try {
      encode_flac(dir / "x.flac", audio, 24);
      FAIL() << "encoded " << audio.channels << " channels at " << audio.sample_rate;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("FLAC: ", 0), 0u) << e.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace vellora
