#include "core/audio/flac_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/audio/decode.h"
#include "core/base/error.h"
#include "support/small_disk.h"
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

// Runs of the stream encoded on threads give the file one encoder gives, to the byte: the same
// frames, numbered as the stream's (past 127, where the number takes two bytes), the same
// frame sizes, length and MD5 in the header. A stream of a whole number of runs, one with a
// short last block, mono, 16- and 24-bit, six channels.
TEST(FlacWriter, EncodersOnThreadsWriteTheFileOneEncoderWrites) {
  ASSERT_TRUE(test::installed({"flac"}));
  test::TempDir dir;
  struct Case {
    std::size_t frames;
    uint32_t channels, depth;
  };
  for (Case c : {Case{2 * kFlacChunkFrames, 2, 24}, Case{3 * kFlacChunkFrames + 1234, 2, 16},
                 Case{4 * kFlacChunkFrames + 3 * 4096 + 5, 1, 24}, Case{2 * kFlacChunkFrames + 17, 6, 16}}) {
    AudioBuffer audio = sine(c.frames, c.channels, 48000);
    // Some noise, so frames differ in size.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (float& v : audio.samples) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      v += float(int64_t(state >> 44) - (int64_t(1) << 19)) * 1e-9f;
    }
    std::string name = std::to_string(c.frames) + "x" + std::to_string(c.channels);
    encode_flac(dir / (name + "-one.flac"), audio, c.depth, 1);
    encode_flac(dir / (name + "-three.flac"), audio, c.depth, 3);
    // Compared as one value: a mismatch of megabytes needn't be printed.
    EXPECT_TRUE(test::read_file(dir / (name + "-three.flac")) == test::read_file(dir / (name + "-one.flac")))
        << name;
    EXPECT_EQ(test::run_command("flac -s -t " + test::quoted(dir / (name + "-three.flac")) + " 2>&1").status,
              0)
        << name;
  }
}

// A write that fails on an encoder's thread reaches the caller with the file's name, and no
// file appears under the target's name.
TEST(FlacWriter, AWriteThatFailsOnAnEncoderThreadIsReported) {
  test::TempDir dir;
  AudioBuffer audio = sine(4 * kFlacChunkFrames, 2, 48000);
  std::string error = "no error";
  {
    test::FileSizeLimit full(64 << 10);
    try {
      encode_flac(dir / "x.flac", audio, 24, 3);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "writing " + (dir / "x.flac").string() + ": File too large");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.flac"));
}

// CRC-8 and CRC-16 as FLAC computes them, bit by bit: over a header or frame with its own
// checksum at the end, each comes to 0.
unsigned crc_of(const std::string& bytes, std::size_t size, unsigned width, unsigned poly) {
  unsigned crc = 0, top = 1u << (width - 1), mask = (1u << width) - 1;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= unsigned(uint8_t(bytes[i])) << (width - 8);
    for (int b = 0; b < 8; ++b) crc = ((crc & top) ? (crc << 1) ^ poly : crc << 1) & mask;
  }
  return crc;
}

TEST(FlacWriter, RenumberedFramesKeepValidChecksums) {
  test::TempDir dir;
  encode_flac(dir / "one.flac", sine(1000, 2, 44100), 16);
  std::string file = test::read_file(dir / "one.flac");
  // Past "fLaC" and the metadata blocks (the last has the top bit of its type set) lies the
  // one frame, 1000 frames at 44.1 kHz: its block size and rate follow the number.
  std::size_t at = 4;
  while (true) {
    bool last = (uint8_t(file[at]) & 0x80) != 0;
    at += 4 + (std::size_t(uint8_t(file[at + 1])) << 16 | std::size_t(uint8_t(file[at + 2])) << 8 |
               uint8_t(file[at + 3]));
    if (last) break;
  }
  const std::string frame = file.substr(at);
  ASSERT_EQ(uint8_t(frame[0]), 0xFF);
  ASSERT_EQ(frame[4], 0);  // frame number 0, one byte
  // Block size 999 in two bytes after the number (code 7), the rate in its code.
  ASSERT_EQ(uint8_t(frame[2]) >> 4, 7);
  for (uint64_t number : {0ull, 1ull, 127ull, 128ull, 2047ull, 2048ull, 65535ull, 65536ull, 2097152ull,
                          67108864ull, 2147483647ull}) {
    std::string out;
    append_renumbered_frame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), number, out);
    std::size_t coded = number < 0x80        ? 1
                        : number < 0x800     ? 2
                        : number < 0x10000   ? 3
                        : number < 0x200000  ? 4
                        : number < 0x4000000 ? 5
                                             : 6;
    // The number decoded back from its UTF-8-like coding.
    uint64_t back = coded == 1 ? uint8_t(out[4]) : uint8_t(out[4]) & (0x7F >> coded);
    for (std::size_t i = 1; i < coded; ++i) back = back << 6 | (uint8_t(out[4 + i]) & 0x3F);
    EXPECT_EQ(back, number);
    const std::size_t header = 4 + coded + 2 + 1;
    ASSERT_EQ(out.size(), frame.size() - 8 + header) << number;
    EXPECT_EQ(out.substr(0, 4), frame.substr(0, 4)) << number;
    EXPECT_EQ(out.substr(4 + coded, 2), frame.substr(5, 2)) << number;  // the block size
    EXPECT_EQ(out.substr(header, out.size() - header - 2), frame.substr(8, frame.size() - 8 - 2)) << number;
    EXPECT_EQ(crc_of(out, header, 8, 0x07), 0u) << number;
    EXPECT_EQ(crc_of(out, out.size(), 16, 0x8005), 0u) << number;
  }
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
