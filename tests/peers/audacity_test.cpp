// The Audacity pipe client against a real Audacity (Debian's package, mod-script-pipe enabled)
// under Xvfb with a home folder of its own. Skips with a message when Audacity, its scripting
// module or Xvfb is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/connect/audacity/audacity_pipe.h"
#include "support/real_audacity.h"
#include "support/temp_dir.h"

namespace vellora::audacity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::RunningAudacity;

std::unique_ptr<AudacityPipe> wait_for_pipe(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    try {
      return open_audacity_pipe();
    } catch (const Error&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(200ms);
    }
  }
}

size_t wave_tracks(AudacityPipe& pipe) {
  const auto tracks =
      nlohmann::json::parse(trim(audacity_command(pipe, "GetInfo: Type=Tracks Format=JSON", kTracksWait)));
  size_t count = 0;
  for (const auto& track : tracks) count += track.is_object() && track.value("kind", "") == "wave";
  return count;
}

// A short mono 16-bit WAV file.
void write_wav(const fs::path& path) {
  std::string data(800, '\0');
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  test::write_file(path, "RIFF" + le32(36 + uint32_t(data.size())) + "WAVEfmt " + le32(16) + le16(1) +
                             le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" +
                             le32(uint32_t(data.size())) + data);
}

TEST(RealAudacity, DrivenThroughItsScriptingPipe) {
  ASSERT_TRUE(test::real_audacity_installed());
  if (auto why = test::real_audacity_busy()) GTEST_SKIP() << *why;

  test::TempDir home;
  RunningAudacity audacity(home.path());
  auto pipe = test::wait_for_audacity(90s);

  EXPECT_EQ(wave_tracks(*pipe), 0u);
  audacity_command(*pipe, "NewMonoTrack:", kSaveWait);
  EXPECT_EQ(wave_tracks(*pipe), 1u);

  const std::string name = R"(Take "2" \ best)";
  audacity_labels(*pipe, name);
  const auto labels =
      audacity_labels_from_json(audacity_command(*pipe, "GetInfo: Type=Labels Format=JSON", kLabelsWait));
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, name);

  // Paths with a double quote and a backslash reach Audacity as they are.
  const auto wav = home / R"(in "q" \ dir)" / "tone.wav";
  write_wav(wav);
  audacity_command(*pipe, "Import2: Filename=" + audacity_quote(wav.string()), kImportWait);
  EXPECT_EQ(wave_tracks(*pipe), 2u);
  const auto saved = home / R"(Song "v2" \ final.aup3)";
  audacity_command(*pipe, "SaveProject2: Filename=" + audacity_quote(saved.string()) + " AddToHistory=1",
                   kSaveVersionWait);
  EXPECT_TRUE(fs::is_regular_file(saved));

  try {
    audacity_command(*pipe, "NoSuchCommand:", kSaveWait);
    ADD_FAILURE() << "an unknown command succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Audacity: ", 0), 0u) << e.what();
  }

  // Disconnect and connect again: Audacity reopens its pipes for the next client.
  pipe.reset();
  pipe = wait_for_pipe(20s);
  EXPECT_EQ(wave_tracks(*pipe), 2u);

  // A killed Audacity leaves its pipes behind, and nobody listens on them.
  audacity.kill();
  std::string after_kill;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (after_kill != "Audacity isn't listening on its scripting pipe" &&
         std::chrono::steady_clock::now() < deadline) {
    try {
      pipe.reset();
      pipe = open_audacity_pipe();
    } catch (const Error& e) {
      after_kill = e.what();
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(after_kill, "Audacity isn't listening on its scripting pipe");
}

}  // namespace
}  // namespace vellora::audacity
