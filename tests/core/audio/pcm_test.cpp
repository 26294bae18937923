/*
 * Pins down the bytes of WAV and AIFF output. Samples pass through quantise_sample() or its block
 * form, and the header functions put sizes, rates and channel layout in front; wav_file() and
 * aiff_file() join the two. The layouts are compared as hex at fixed offsets, little-endian for
 * WAV and big-endian for AIFF, and soxi and ffprobe then read whole files as an independent check.
 */
#include "core/audio/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/audio/output_file.h"
#include "core/base/error.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, as a plain char may be negative from 0x80 up and the shift would then give a
  // negative index into the digits.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Pcm, QuantisingScalesByTheSameFactorDecodingDividesBy) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sample;
    uint32_t bits;
    int32_t expected;
  };
  // The factor is 32768 at 16 bits and 8388608 at 24. So 1.0 comes to 32768, one past the range,
  // and is clamped to 32767, while -1.0 fits exactly. NaN becomes 0.
  for (Case c : {Case{1.0f, 16, 32767}, Case{-1.0f, 16, -32768}, Case{-1.5f, 16, -32768},
                 Case{0.5f, 16, 16384}, Case{1.5f / 32768, 16, 2}, Case{-1.5f / 32768, 16, -2},
                 Case{nan, 16, 0}, Case{1.0f, 24, 8388607}, Case{-1.0f, 24, -8388608},
                 Case{-1.5f, 24, -8388608}, Case{1234567.0f / 8388608, 24, 1234567}, Case{nan, 24, 0},
                 // Halves round away from zero, also where that passes the range.
                 Case{0.5f / 32768, 16, 1}, Case{-0.5f / 32768, 16, -1}, Case{-2.5f / 32768, 16, -3},
                 Case{std::nextafter(0.5f, 0.0f) / 32768, 16, 0}, Case{32767.5f / 32768, 16, 32767},
                 Case{-32768.5f / 32768, 16, -32768}, Case{-32767.5f / 32768, 16, -32768},
                 Case{8388606.5f / 8388608, 24, 8388607}, Case{1e-30f, 24, 0},
                 Case{std::numeric_limits<float>::infinity(), 24, 8388607},
                 Case{-std::numeric_limits<float>::infinity(), 16, -32768}}) {
    EXPECT_EQ(quantise_sample(c.sample, c.bits), c.expected) << c.sample << " at " << c.bits;
    // The block form gives the same in every position of its groups of four and in the tail.
    for (std::size_t at = 0; at < 7; ++at) {
      // The filler comes to 8192 at 16 bits and 2097152 at 24, which no case expects, so a result
      // in the wrong position shows.
      std::vector<float> block(7, 0.25f);
      block[at] = c.sample;
      std::vector<int32_t> ints(block.size());
      quantise_samples(block.data(), ints.data(), block.size(), c.bits);
      EXPECT_EQ(ints[at], c.expected) << c.sample << " at " << c.bits << " in position " << at;
    }
  }
}

TEST(Pcm, WavHeadersByteForByte) {
  // Stereo 24-bit at 48 kHz, two frames: 44 bytes, PCM, block align 6, byte rate 288000.
  EXPECT_EQ(hex(wav_header(2, 48000, 24, 2)),
            "52 49 46 46 30 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 02 00 80 bb 00 00 "
            "00 65 04 00 06 00 18 00 64 61 74 61 0c 00 00 00");
  // Six channels: the extensible form, mask 0x3F, data at 68.
  std::string six = wav_header(6, 48000, 24, 1);
  EXPECT_EQ(six.size(), 68u);
  EXPECT_EQ(hex(six.substr(0, 8)), "52 49 46 46 4e 00 00 00");  // 18 data bytes + 60
  EXPECT_EQ(hex(six.substr(16, 8)), "28 00 00 00 fe ff 06 00");
  // From offset 36: the extension's size (22), the valid bits (24), the speaker mask, the 16-byte
  // PCM subformat, then the data tag and its size of 18.
  EXPECT_EQ(
      hex(six.substr(36, 32)),
      "16 00 18 00 3f 00 00 00 01 00 00 00 00 00 10 00 80 00 00 aa 00 38 9b 71 64 61 74 61 12 00 00 00");
  // Three channels set the lowest three bits of the mask: front left, front right and centre.
  // Eight give 0x63F, the 5.1 speakers plus the two side ones.
  EXPECT_EQ(hex(wav_header(3, 48000, 16, 0).substr(40, 4)), "07 00 00 00");
  EXPECT_EQ(hex(wav_header(8, 48000, 16, 0).substr(40, 4)), "3f 06 00 00");
  // 32-bit float keeps the plain 16-byte format chunk and values beyond full scale.
  std::string f = wav_file(std::vector<float>{1.5f, -0.25f}, 2, 44100, 32);
  // Format tag 3 marks float samples, where integer PCM has 1.
  EXPECT_EQ(hex(f.substr(16, 6)), "10 00 00 00 03 00");
  EXPECT_EQ(hex(f.substr(44)), "00 00 c0 3f 00 00 80 be");
  EXPECT_EQ(wav_file({}, 2, 44100, 16).size(), 44u);
}

TEST(Pcm, AiffLayoutAndRates) {
  std::string mono = aiff_file(std::vector<float>{0.5f, -0.5f, 0.0f}, 1, 44100, 24);
  // 54 header bytes, 9 bytes of samples and a pad byte, as AIFF chunks take an even length. The
  // FORM size counts the pad; the SSND size doesn't: 8 bytes of its own fields plus 9.
  EXPECT_EQ(mono.size(), 64u);
  EXPECT_EQ(hex(mono.substr(0, 12)), "46 4f 52 4d 00 00 00 38 41 49 46 46");  // FORM 56
  EXPECT_EQ(hex(mono.substr(20, 18)), "00 01 00 00 00 03 00 18 40 0e ac 44 00 00 00 00 00 00");
  EXPECT_EQ(hex(mono.substr(38, 8)), "53 53 4e 44 00 00 00 11");  // SSND 17
  EXPECT_EQ(hex(mono.substr(54)), "40 00 00 c0 00 00 00 00 00 00");
  EXPECT_EQ(wav_file(std::vector<float>{0.5f, -0.5f, 0.0f}, 1, 44100, 24).size(), 53u);
  EXPECT_EQ(aiff_file({}, 2, 48000, 16).size(), 54u);
  struct Rate {
    uint32_t hz;
    const char* bytes;
  };
  // An 80-bit float: a biased exponent, then a mantissa whose top bit is set. 44100 is 0xAC44 with
  // exponent 16383 + 15; 88200 keeps the mantissa and raises the exponent by one.
  for (Rate r : {Rate{44100, "40 0e ac 44 00 00 00 00 00 00"}, Rate{48000, "40 0e bb 80 00 00 00 00 00 00"},
                 Rate{96000, "40 0f bb 80 00 00 00 00 00 00"}, Rate{88200, "40 0f ac 44 00 00 00 00 00 00"},
                 Rate{0, "00 00 00 00 00 00 00 00 00 00"}}) {
    auto b = aiff_sample_rate(r.hz);
    EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())), r.bytes) << r.hz;
  }
}

TEST(Pcm, FilesTooLongForThirtyTwoBitSizesAreRefused) {
  // 2^30 stereo 16-bit frames are exactly 4 GiB of data.
  for (auto make : {&wav_header, &aiff_header}) {
    try {
      make(2, 48000, 16, uint64_t(1) << 30);
      FAIL() << "a 4 GiB header was made";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "This audio is too long for WAV/AIFF; use FLAC");
    }
  }
  // 16 frames fewer take off 64 bytes, enough for the 36 header bytes that the RIFF size also
  // counts.
  EXPECT_NO_THROW(wav_header(2, 48000, 16, (uint64_t(1) << 30) - 16));
}

TEST(Pcm, ReferenceToolsReadTheFiles) {
  ASSERT_TRUE(test::installed({"soxi", "ffprobe"}));
  test::TempDir dir;
  std::vector<float> samples;
  // 26460 samples divide evenly by 1, 2, 3 and 6, so each layout below gets whole frames.
  for (int i = 0; i < 6 * 4410; ++i) samples.push_back(float(0.5 * std::sin(i * 0.01)));
  struct Case {
    const char* name;
    std::string bytes;
    const char* precision;
  };
  for (const Case& c : {Case{"a.wav", wav_file(samples, 2, 44100, 16), "16"},
                        Case{"b.wav", wav_file(samples, 6, 44100, 24), "24"},
                        Case{"c.wav", wav_file(samples, 3, 44100, 32), "32"},
                        Case{"d.aif", aiff_file(samples, 2, 44100, 24), "24"},
                        Case{"e.aif", aiff_file(samples, 1, 44100, 16), "16"}}) {
    write_atomically(dir / c.name, c.bytes);
    std::string file = test::quoted(dir / c.name);
    EXPECT_EQ(test::run("soxi -b " + file), c.precision) << c.name;
    EXPECT_EQ(test::run("soxi -r " + file), "44100") << c.name;
    EXPECT_EQ(test::run("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + file), "44100")
        << c.name;
  }
}

}  // namespace
}  // namespace vellora
