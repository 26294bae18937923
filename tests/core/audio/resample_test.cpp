#include "core/audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/base/error.h"

namespace vellora {
namespace {

std::size_t loudest_frame(const AudioBuffer& audio) {
  std::size_t best = 0;
  for (std::size_t f = 0; f < audio.frames(); ++f) {
    if (std::fabs(audio.samples[f * audio.channels]) > std::fabs(audio.samples[best * audio.channels]))
      best = f;
  }
  return best;
}

TEST(Resample, AClickLandsAtTheScaledInstantWithTheExactLength) {
  AudioBuffer in{std::vector<float>(44100 * 2, 0.0f), 2, 44100, 24};
  in.samples[22050 * 2] = 1.0f;
  in.samples[22050 * 2 + 1] = -0.5f;
  AudioBuffer out = resample_audio(in, 48000);
  EXPECT_EQ(out.frames(), 48000u);
  EXPECT_EQ(out.samples.size(), 96000u);
  EXPECT_EQ(out.sample_rate, 48000u);
  EXPECT_EQ(out.bits, 24u);
  EXPECT_EQ(loudest_frame(out), 24000u);
  EXPECT_LT(out.samples[24000 * 2 + 1], -0.4f);
}

TEST(Resample, LengthsRoundHalfAwayFromZero) {
  struct Case {
    uint32_t from, to;
    std::size_t frames, expected;
  };
  for (Case c : {Case{96000, 44100, 10, 5}, Case{48000, 44100, 1, 1}, Case{44100, 96000, 4097, 8919},
                 Case{8000, 768000, 3, 288}}) {
    AudioBuffer in{std::vector<float>(c.frames, 0.25f), 1, c.from, std::nullopt};
    EXPECT_EQ(resample_audio(in, c.to).frames(), c.expected) << c.from << " to " << c.to;
  }
}

TEST(Resample, SameRateOrNoWholeFrameIsReturnedUnchanged) {
  AudioBuffer same{{0.1f, -0.2f, 0.3f, 0.4f}, 2, 48000, 16};
  EXPECT_EQ(resample_audio(same, 48000).samples, same.samples);
  AudioBuffer partial{{0.1f, 0.2f, 0.3f}, 4, 44100, std::nullopt};
  AudioBuffer out = resample_audio(partial, 48000);
  EXPECT_EQ(out.samples, partial.samples);
  EXPECT_EQ(out.sample_rate, 48000u);
}

TEST(Resample, ARateOfZeroFails) {
  AudioBuffer in{std::vector<float>(100, 0.0f), 1, 44100, std::nullopt};
  try {
    resample_audio(in, 0);
    FAIL() << "converted to 0 Hz";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("resampler: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace vellora
