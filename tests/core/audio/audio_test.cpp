/*
 * Checks the audio header reader from two sides: files made by sox and ffmpeg are compared with
 * what ffprobe and soxi report, and headers put together byte by byte cover rare and broken
 * layouts. The byte writers all build on le32; above them, helpers make single chunks, and wav and
 * aiff put the container's opening in front. The tests that use outside tools fail at once when
 * those aren't installed. The last tests cover the file kinds and the error texts, and need no
 * files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/audio/audio_header.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

using test::have;
using test::quoted;
using test::run;

TEST(AudioProbe, AgreesWithSoxAndFfprobeOnRealFiles) {
  ASSERT_TRUE(test::installed({"sox", "soxi", "ffmpeg", "ffprobe"}));
  test::TempDir dir;
  // In the command, OUT stands for the output path, which is known only once the temporary folder
  // exists.
  struct Case {
    const char* name;
    std::string make;
  } cases[] = {
      {"stereo48k16.wav", "sox -n -r 48000 -c 2 -b 16 OUT synth 1.0 sine 440"},
      {"mono44k24.wav", "sox -n -r 44100 -c 1 -b 24 OUT synth 0.5 sine 440"},  // extensible fmt chunk
      {"quad96k32.wav", "sox -n -r 96000 -c 4 -b 32 OUT synth 0.25 sine 440"},
      {"stereo44k16.aiff", "sox -n -r 44100 -c 2 -b 16 OUT synth 0.75 sine 440"},
      {"mono22k16.aifc", "sox -n -r 22050 -c 1 -b 16 -t aifc OUT synth 0.3 sine 440"},
      {"rf64.wav",
       "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.6 -ac 2 "
       "-c:a pcm_s24le -rf64 always -y OUT"},
      {"metadata.wav",
       "ffmpeg -v error -f lavfi -i sine=sample_rate=32000:duration=0.4 -metadata title=Take "
       "-c:a pcm_s16le -y OUT"},  // a LIST chunk before the data
  };
  for (const auto& c : cases) {
    fs::path file = dir / c.name;
    std::string make = c.make;
    // Replaces the first OUT only. A command without one would make find return npos and replace
    // throw, so each new case needs it exactly once.
    make.replace(make.find("OUT"), 3, quoted(file));
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    auto info = probe_audio_file(file);
    ASSERT_TRUE(info) << c.name;
    std::string probe =
        run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,duration "
            "-of default=nw=1:nk=1 " +
            quoted(file));
    unsigned rate = 0, channels = 0;
    double duration = 0;
    // White space in the format also matches line ends, so the three values are read though
    // ffprobe prints one to a line.
    ASSERT_EQ(std::sscanf(probe.c_str(), "%u %u %lf", &rate, &channels, &duration), 3) << probe;
    EXPECT_EQ(info->sample_rate, rate) << c.name;
    EXPECT_EQ(info->channels, channels) << c.name;
    ASSERT_TRUE(info->duration) << c.name;
    // The duration is asserted just above because reading an empty optional is undefined. The
    // tolerance is a millisecond here and a microsecond against soxi below.
    EXPECT_NEAR(*info->duration, duration, 1e-3) << c.name;
    if (std::string(c.name) != "rf64.wav") {  // soxi doesn't read RF64
      EXPECT_EQ(std::to_string(info->bits), run("soxi -b " + quoted(file))) << c.name;
      EXPECT_NEAR(*info->duration, std::stod(run("soxi -D " + quoted(file))), 1e-6) << c.name;
    } else {
      EXPECT_EQ(info->bits, 24);
      // Makes sure that ffmpeg really wrote an RF64 file; otherwise this case would pass on an
      // ordinary WAV header.
      std::string head = test::read_file(file).substr(0, 4);
      EXPECT_EQ(head, "RF64");
    }
  }
}

TEST(AudioProbe, TimesCompressedWavByItsFrameCount) {
  ASSERT_TRUE(test::installed({"sox", "ffprobe"}));
  test::TempDir dir;
  fs::path file = dir / "ima.wav";
  ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 -e ima-adpcm " + quoted(file) + " synth 0.5 sine 440").c_str()),
            0);
  auto info = probe_audio_file(file);
  // Both levels are needed: the header may be unreadable, or readable with no known duration.
  ASSERT_TRUE(info && info->duration);
  std::string probe =
      run("ffprobe -v error -show_entries stream=duration -of default=nw=1:nk=1 " + quoted(file));
  EXPECT_NEAR(*info->duration, std::stod(probe), 1e-6);
  // This is the width of the compressed samples as stored, not of the decoded ones.
  EXPECT_EQ(info->bits, 4);
}

// Little helpers to write chunk headers by hand.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  // Shifting puts the low byte first whatever the machine's own byte order: 44100, or 0xAC44,
  // becomes 44 AC 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string le16(uint16_t v) {
  return le32(v).substr(0, 2);
}
std::string le64(uint64_t v) {
  // The low half comes first: 10000000000 is 0x2540BE400, written as le32(0x540BE400) and then
  // le32(2).
  return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}
std::string be32(uint32_t v) {
  std::string s = le32(v);
  return {s.rbegin(), s.rend()};
}
std::string be16(uint16_t v) {
  // In high-byte-first order a 16-bit value fills the last two of the four bytes, so the first two
  // are dropped.
  return be32(v).substr(2);
}

// Always writes format code 1, plain PCM. The size both states and sets the body's length: 40 or
// 100 pads it with zeros, while 14 cuts off the bits field to make a chunk that is too short.
std::string fmt_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t size = 16) {
  // Bytes per frame: 2 channels of 16 bits give 4, so at 48000 Hz the byte rate is 192000.
  uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  std::string body = le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
  body.resize(size, '\0');
  return "fmt " + le32(size) + body;
}

// A "fmt " chunk of any format code; `extra` follows the 16 bytes every format has.
std::string fmt_of(uint16_t format, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
                   const std::string& extra = "") {
  // The alignment is passed in because a compressed block isn't channels times bits: the ADPCM
  // cases use 1024 bytes with 4-bit samples.
  std::string body =
      le16(format) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
  body += extra;
  return "fmt " + le32(static_cast<uint32_t>(body.size())) + body;
}

// The extensible format's extra bytes, naming `sub_format` as its real format code.
std::string extensible(uint16_t bits, uint16_t sub_format) {
  // 22 counts the bytes after this field: 2 for the bits, 4 for the channel mask, 2 for the format
  // code and 14 of filler.
  return le16(22) + le16(bits) + le32(3) + le16(sub_format) + std::string(14, '\x01');
}

std::string wav(std::string_view magic, std::string chunks) {
  // The container's size is left at zero, here and in aiff, so the expected results hold only for
  // a reader that doesn't rely on it.
  return std::string(magic) + le32(0) + "WAVE" + chunks;
}

std::string aiff(std::string chunks) {
  return "FORM" + be32(0) + "AIFF" + chunks;
}

// An 80-bit extended float of an integer rate (or any value as mantissa/exponent).
std::string extended(double rate) {
  int exponent = 0;
  // For 44100 the exponent is 16, as 2^16 is the next power of two above it. The stored one is 16
  // - 1 + 16383 = 16398.
  double fraction = std::frexp(rate, &exponent);  // rate = fraction * 2^exponent, fraction in [0.5, 1)
  // This format stores its leading 1 bit, and a fraction of at least 0.5 times 2^64 always has the
  // top bit set. The rate must be above zero; the zero-rate case writes plain zero bytes instead.
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  std::string out = be16(static_cast<uint16_t>(exponent - 1 + 16383));
  return out + be32(static_cast<uint32_t>(mantissa >> 32)) + be32(static_cast<uint32_t>(mantissa));
}

std::string comm(uint16_t channels, uint32_t frames, uint16_t bits, double rate) {
  // 18 is the body's length: 2 for channels, 4 for frames, 2 for bits and 10 for the rate.
  return "COMM" + be32(18) + be16(channels) + be32(frames) + be16(bits) + extended(rate);
}

// Most data chunks here are a header with no samples behind it, so the duration comes from the
// stated size: 192000 bytes at 4 bytes a frame and 48000 Hz is 1.0 s. In the "ima adpcm" case the
// fact count must win: 44100 frames give 1.0 s, whereas 22 blocks of 2041 frames would give about
// 1.018 s.
TEST(AudioProbe, ReadsHandMadeHeaders) {
  test::TempDir dir;
  // Too large for 32 bits, so the RF64 case gets its duration only from the 64-bit size in ds64.
  const uint64_t ten_billion = 10000000000ull;
  struct Case {
    const char* name;
    std::string bytes;
    // An empty info means that the file is refused. An info with an empty duration means that the
    // format was read but its length can't be told.
    std::optional<AudioInfo> info;
  } cases[] = {
      {"plain", wav("RIFF", fmt_chunk(2, 48000, 16) + "data" + le32(192000)), AudioInfo{48000, 2, 16, 1.0}},
      {"rf64",
       wav("RF64", "ds64" + le32(28) + le64(0) + le64(ten_billion) + le64(0) + le32(0) +
                       fmt_chunk(2, 96000, 24) + "data" + le32(0xFFFFFFFF)),
       AudioInfo{96000, 2, 24, ten_billion / 6.0 / 96000}},
      {"rf64 without ds64", wav("RF64", fmt_chunk(2, 96000, 24) + "data" + le32(0xFFFFFFFF)),
       AudioInfo{96000, 2, 24, 0.0}},
      {"odd LIST first",
       wav("RIFF",
           "LIST" + le32(3) + "abc" + std::string(1, '\0') + fmt_chunk(1, 44100, 16) + "data" + le32(88200)),
       AudioInfo{44100, 1, 16, 1.0}},
      {"extensible", wav("RIFF", fmt_chunk(2, 48000, 24, 40) + "data" + le32(288000)),
       AudioInfo{48000, 2, 24, 1.0}},
      {"long fmt", wav("RIFF", fmt_chunk(2, 48000, 16, 100) + "data" + le32(96000)),
       AudioInfo{48000, 2, 16, 0.5}},
      // Compressed data is timed by the frame count of its "fact" chunk, or not at all.
      {"ima adpcm",
       wav("RIFF", fmt_of(0x11, 1, 44100, 1024, 4, le16(2) + le16(2041)) + "fact" + le32(4) + le32(44100) +
                       "data" + le32(22528)),
       AudioInfo{44100, 1, 4, 1.0}},
      {"ima adpcm without fact", wav("RIFF", fmt_of(0x11, 1, 44100, 1024, 4) + "data" + le32(22528)),
       AudioInfo{44100, 1, 4, std::nullopt}},
      {"extensible float",
       wav("RIFF", fmt_of(0xFFFE, 2, 48000, 8, 32, extensible(32, 3)) + "data" + le32(96000)),
       AudioInfo{48000, 2, 32, 0.25}},
      {"extensible compressed",
       wav("RIFF", fmt_of(0xFFFE, 2, 48000, 8, 32, extensible(32, 0x11)) + "data" + le32(96000)),
       AudioInfo{48000, 2, 32, std::nullopt}},
      {"data before fmt", wav("RIFF", "data" + le32(4) + "abcd" + fmt_chunk(2, 48000, 16)), std::nullopt},
      {"short fmt", wav("RIFF", fmt_chunk(2, 48000, 16, 14) + "data" + le32(4)), std::nullopt},
      {"short ds64", wav("RF64", "ds64" + le32(8) + le64(1) + fmt_chunk(2, 48000, 16) + "data" + le32(4)),
       std::nullopt},
      {"ds64 in RIFF is skipped",
       wav("RIFF", "ds64" + le32(16) + le64(0) + le64(ten_billion) + fmt_chunk(2, 48000, 16) + "data" +
                       le32(0xFFFFFFFF)),
       AudioInfo{48000, 2, 16, 0.0}},  // the all-ones size needs a ds64 of an RF64 file
      {"zero rate", wav("RIFF", fmt_chunk(2, 0, 16) + "data" + le32(4)), std::nullopt},
      {"no data", wav("RIFF", fmt_chunk(2, 48000, 16)), std::nullopt},
      {"huge chunk before fmt", wav("RIFF", "junk" + le32(0xFFFFFFF0) + fmt_chunk(2, 48000, 16)),
       std::nullopt},
      {"huge ds64", wav("RF64", "ds64" + le32(0xFFFFFFF0) + le64(0) + le64(1)), std::nullopt},
      {"aiff", aiff("SSND" + be32(3) + "abc" + std::string(1, '\0') + comm(2, 44100, 16, 44100)),
       AudioInfo{44100, 2, 16, 1.0}},
      {"aiff fractional rate", aiff(comm(1, 22050, 16, 22050.5)), AudioInfo{22051, 1, 16, 22050 / 22050.5}},
      {"aiff without COMM", aiff("SSND" + be32(4) + "abcd"), std::nullopt},
      {"aiff zero rate", aiff("COMM" + be32(18) + std::string(18, '\0')), std::nullopt},
      {"aiff short COMM", aiff("COMM" + be32(8) + be16(2) + be32(10) + be16(16)), std::nullopt},
      {"huge COMM", aiff("COMM" + be32(0xFFFFFFFF) + be16(2) + be32(10) + be16(16) + extended(44100)),
       std::nullopt},
      {"too short", "RIFF" + le32(0), std::nullopt},
      {"other container", "OggS" + std::string(40, '\0'), std::nullopt},
  };
  for (const auto& c : cases) {
    // The case names serve as file names and have no extension, so the container must be
    // recognised from its bytes.
    fs::path file = dir / c.name;
    test::write_file(file, c.bytes);
    EXPECT_EQ(probe_audio_file(file), c.info) << c.name;
  }
  // A missing file and a folder give an empty result, not an exception.
  EXPECT_EQ(probe_audio_file(dir / "missing.wav"), std::nullopt);
  EXPECT_EQ(probe_audio_file(dir.path()), std::nullopt);
}

// None of these paths needs to exist. Case is ignored and only the last extension counts, so
// archive.tar.zip is an archive, while .wav is a name with no extension.
TEST(FileKind, ByExtensionOnly) {
  struct Case {
    const char* path;
    const char* kind;
  } cases[] = {
      {"Take 1.WAV", "audio"},
      {"take.Aiff", "audio"},
      {"/x/notes.PDF", "doc"},
      {".wav", "other"},
      {"README", "other"},
      {"mix.dawproject", "interchange"},
      {"archive.tar.zip", "archive"},
      {"beat.MID", "midi"},
      {"clip.mov", "video"},
      {"cover.jpeg", "image"},
      {"..", "other"},
      {"song.rpp", "other"},
      {"trailing.", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_kind(c.path), c.kind) << c.path;
}

// Streaming a std::filesystem::path puts quotes round it, so a message built that way would fail
// here.
TEST(AudioErrors, NameThePathWithoutQuotes) {
  EXPECT_EQ(error_text(not_audio_error("/a/b.txt", "Format not recognised")),
            "/a/b.txt isn't an audio file Vellora can read (Format not recognised)");
  EXPECT_EQ(error_text(no_audio_error("/a/b.wav")), "/a/b.wav has no audio");
  EXPECT_EQ(error_text(unknown_rate_error("/a/b.wav")), "/a/b.wav: unknown sample rate");
}

}  // namespace
}  // namespace vellora
