// Audacity's track list as it writes it: names with their double quotes escaped and their
// backslashes left alone, so a name ending in one isn't JSON.
#include "core/connect/audacity/audacity_tracks.h"

#include <gtest/gtest.h>

namespace vellora::audacity {
namespace {

TEST(AudacityTracks, WaveTracksCountedAsAudacityWritesThem) {
  const auto line = [](const std::string& name, const std::string& kind) {
    return "  { \"name\":\"" + name + "\", \"focused\":0, \"selected\":0, \"kind\":\"" + kind +
           "\", \"start\":0, \"end\":0 }";
  };
  struct Case {
    std::string output;
    std::optional<uint32_t> waves;
  };
  const Case cases[] = {
      {"[  ]\n", 0u},
      {"[ \n" + line("Audio 1", "wave") + ",\n" + line("Labels", "label") + " ]\n", 1u},
      // Written by Audacity for the names `take 2\` and `a"b\`.
      {"[ \n" + line("take 2\\", "wave") + ",\n" + line("a\\\"b\\", "wave") + ",\n" +
           "  { \"name\":\"Labels 1\", \"focused\":1, \"selected\":1, \"kind\":\"label\" } ]\n",
       2u},
      // A name that looks like the fields after it is still only a name.
      {"[ \n" + line("x\", \"focused\":0, \"kind\":\"wave", "note") + " ]", 0u},
      {"", std::nullopt},
      {"not a list", std::nullopt},
      {"{\"name\":\"a\"}", std::nullopt},
      {"[ \n  { \"name\":\"broken\\\", \"kind\":\"wave\" } ]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(audacity_wave_tracks(c.output), c.waves) << c.output;
}

}  // namespace
}  // namespace vellora::audacity
