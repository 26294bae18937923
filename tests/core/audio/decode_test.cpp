/*
 * Checks decode_audio() against files whose contents are known: sox makes a tone in several
 * formats and depths, and the decoded buffer's shape, bit depth and peak are compared with what
 * was asked for. Two further inputs, a text file and a missing path, must throw an Error that
 * names the file.
 */
#include "core/audio/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/base/error.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

TEST(Decode, ReadsSoxFilesWithTheirDepth) {
  ASSERT_TRUE(test::installed({"sox"}));
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* options;
    // Empty for the floating-point file, which has no integer depth to report.
    std::optional<uint32_t> bits;
  };
  for (const Case& c : {Case{"a.wav", "-b 16", 16}, Case{"b.aif", "-b 24", 24}, Case{"c.flac", "-b 24", 24},
                        Case{"d.wav", "-e floating-point -b 32", std::nullopt}}) {
    std::string file = test::quoted(dir / c.name);
    ASSERT_EQ(test::run_command("sox -n -r 44100 -c 2 " + std::string(c.options) + " " + file +
                                " synth 0.5 sine 1000 vol 0.5")
                  .status,
              0);
    AudioBuffer audio = decode_audio(dir / c.name);
    EXPECT_EQ(audio.channels, 2u) << c.name;
    EXPECT_EQ(audio.sample_rate, 44100u) << c.name;
    // 0.5 s at 44100 Hz is 22050 frames; a frame holds one sample of each channel.
    EXPECT_EQ(audio.frames(), 22050u) << c.name;
    EXPECT_EQ(audio.bits, c.bits) << c.name;
    float peak = 0;
    for (float s : audio.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5, 0.01) << c.name;
  }
}

TEST(Decode, MissingAndNonAudioFilesSayWhy) {
  test::TempDir dir;
  test::write_file(dir / "notes.wav", "this is text, not audio");
  try {
    decode_audio(dir / "notes.wav");
    FAIL();
  } catch (const Error& e) {
    // rfind() from position 0 matches only at the start, so the reason after the bracket is left
    // open.
    EXPECT_EQ(std::string(e.what()).rfind(
                  (dir / "notes.wav").string() + " isn't an audio file Vellora can read (", 0),
              0u)
        << e.what();
  }
  try {
    decode_audio(dir / "gone.wav");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "opening " + (dir / "gone.wav").string());
  }
}

}  // namespace
}  // namespace vellora
