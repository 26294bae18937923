/*
 * Covers the MP3 path from finding the LAME library to reading finished files with other tools.
 * load_lame_from() tries a list of paths and returns a LameLibrary that holds either a handle or
 * the failure text; mp3_info() and Mp3Encoder both work from that value. The encoder's refusals
 * are tested with a library that can't be found, so they don't depend on LAME. The tests that
 * encode need libmp3lame0, and ffprobe and mpg123 to check the results.
 */
#include "core/audio/mp3_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/audio/output_file.h"
#include "core/base/error.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

// An absolute path to a file that exists, for the search test; the directory is the one
// Debian-based x86-64 systems use.
constexpr const char* kSystemLame = "/usr/lib/x86_64-linux-gnu/libmp3lame.so.0";

TEST(Lame, CandidatesInSearchOrder) {
  // The caller's own path comes first, then each resource folder in the order given, then
  // /usr/local/lib. The bare names at the end have no folder and are left to the dynamic loader's
  // search. In each place the versioned name goes before the plain one.
  std::vector<std::string> expected = {
      "/opt/my/libmp3lame.so.0",      "/res/lame/libmp3lame.so.0", "/res/lame/libmp3lame.so",
      "/res/libmp3lame.so.0",         "/res/libmp3lame.so",        "/usr/local/lib/libmp3lame.so.0",
      "/usr/local/lib/libmp3lame.so", "libmp3lame.so.0",           "libmp3lame.so"};
  EXPECT_EQ(lame_candidates(std::string("/opt/my/libmp3lame.so.0"), {"/res/lame", "/res"}), expected);
  // A value that isn't valid UTF-8 is ignored.
  std::vector<std::string> without = lame_candidates(std::string("/opt/\xff/lame.so"), {"/res/lame", "/res"});
  // The byte 0xff occurs in no valid UTF-8 text, so only the first entry is missing.
  EXPECT_EQ(without, std::vector<std::string>(expected.begin() + 1, expected.end()));
}

TEST(Lame, MissingLibraryIsReportedAndDeliverInfoSaysSo) {
  // A failed search doesn't throw: the handle stays null and the reason travels in the value until
  // an encoder is constructed, which throws it as the message.
  LameLibrary none = load_lame_from({"/nowhere/libmp3lame.so.0", "libno-such-lame.so.0"});
  EXPECT_EQ(none.handle, nullptr);
  EXPECT_EQ(
      none.failure,
      "The MP3 encoder (LAME) isn't installed. It comes with the installed app; when running from source, "
      "`apt install libmp3lame0` adds it.");
  Mp3Info info = mp3_info(none);
  EXPECT_FALSE(info.available);
  EXPECT_EQ(info.version, std::nullopt);
  try {
    Mp3Encoder encoder(none, 2, 44100, 320, {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), none.failure);
  }
}

TEST(Lame, AMissingAbsolutePathIsSkippedAndTheSearchGoesOn) {
  ASSERT_TRUE(std::filesystem::exists(kSystemLame))
      << "libmp3lame0 is not installed (scripts/install-deps installs it)";
  LameLibrary found = load_lame_from({"/nowhere/libmp3lame.so.0", kSystemLame});
  ASSERT_NE(found.handle, nullptr);
  Mp3Info info = mp3_info(found);
  EXPECT_TRUE(info.available);
  ASSERT_TRUE(info.version.has_value());
  EXPECT_EQ(info.version->rfind("3.", 0), 0u) << *info.version;
}

TEST(Lame, BitRatesAnMp3CantHaveAreRefusedBeforeEncoding) {
  const std::string mpeg1 = "32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320";
  const std::string mpeg2 = "8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160";
  // The sample rate decides which bit rates exist: 44100 and 48000 Hz take the first list, 22050
  // Hz the second, and 8000 and 11025 Hz stop at 64 kbps. So 320 passes at 44100 Hz and is refused
  // at 22050 Hz.
  struct Case {
    uint32_t rate, kbps;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {44100, 320, ""},
      {48000, 32, ""},
      {22050, 160, ""},
      {8000, 64, ""},
      {22050, 320, "An MP3 at 22050 Hz can't be 320 kbps. Choose one of " + mpeg2 + " kbps."},
      {44100, 0, "An MP3 at 44100 Hz can't be 0 kbps. Choose one of " + mpeg1 + " kbps."},
      {44100, 7, "An MP3 at 44100 Hz can't be 7 kbps. Choose one of " + mpeg1 + " kbps."},
      {48000, 1000, "An MP3 at 48000 Hz can't be 1000 kbps. Choose one of " + mpeg1 + " kbps."},
      {11025, 80, "An MP3 at 11025 Hz can't be 80 kbps. Choose one of 8, 16, 24, 32, 40, 48, 56, 64 kbps."},
  };
  LameLibrary none = load_lame_from({"libno-such-lame.so.0"});
  for (const auto& c : cases) {
    try {
      // Without a library, an accepted rate gets as far as the missing-library message.
      Mp3Encoder encoder(none, 2, c.rate, c.kbps, {});
      FAIL() << c.rate << " " << c.kbps;
    } catch (const Error& e) {
      // Both outcomes throw, and the message tells them apart. This holds only while the
      // constructor checks the bit rate before it looks at the library.
      EXPECT_EQ(e.message(), c.refusal.empty() ? none.failure : c.refusal) << c.rate << " " << c.kbps;
    }
  }
  ASSERT_TRUE(load_lame().handle) << "libmp3lame0 is not installed (scripts/install-deps installs it)";
  ASSERT_TRUE(test::installed({"ffprobe"}));
  // What LAME writes is the rate asked for.
  test::TempDir dir;
  for (const auto& c : cases) {
    if (!c.refusal.empty()) continue;
    std::filesystem::path file = dir / ("tone" + std::to_string(c.rate) + ".mp3");
    // One second of stereo. The accepted cases all have different sample rates, so the file names
    // don't collide.
    write_atomically(file, encode_mp3(std::vector<float>(c.rate * 2, 0.25f), 2, c.rate, c.kbps, {}));
    std::string probe =
        test::run("ffprobe -v error -show_entries stream=bit_rate -of default=nw=1 " + test::quoted(file));
    // ffprobe reports bits per second, so 320 kbps shows as 320000.
    EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.kbps * 1000)), std::string::npos) << probe;
  }
}

TEST(Lame, EncodesMonoAndStereoWithUnicodeTags) {
  ASSERT_TRUE(load_lame().handle) << "libmp3lame0 is not installed (scripts/install-deps installs it)";
  ASSERT_TRUE(test::installed({"mpg123", "ffprobe"}));
  test::TempDir dir;
  for (uint32_t channels : {1u, 2u}) {
    std::vector<float> samples;
    for (int i = 0; i < 44100 * int(channels); ++i) samples.push_back(float(0.4 * std::sin(i * 0.03)));
    // The cup isn't in Latin-1, so the title survives only in a Unicode tag. The empty album must
    // give no tag at all, rather than an empty one.
    std::string bytes = encode_mp3(samples, channels, 44100, 320, {"Café ☕", "Zoë & the Bänd", ""});
    std::filesystem::path file = dir / ("tone" + std::to_string(channels) + ".mp3");
    write_atomically(file, bytes);
    EXPECT_EQ(test::run_command("mpg123 -q -t " + test::quoted(file) + " 2>&1").status, 0);
    std::string probe = test::run(
        "ffprobe -v error -show_entries stream=channels,sample_rate,bit_rate:format_tags "
        "-of default=nw=1 " +
        test::quoted(file));
    EXPECT_NE(probe.find("channels=" + std::to_string(channels)), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=320000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:title=Café ☕"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=Zoë & the Bänd"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("TAG:album"), std::string::npos) << probe;
  }
  try {
    // 320 kbps is valid at 48000 Hz, so the six channels are the only ground for refusal.
    encode_mp3(std::vector<float>(600, 0.0f), 6, 48000, 320, {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "MP3 is mono or stereo only");
  }
}

}  // namespace
}  // namespace vellora
