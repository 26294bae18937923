#include <gtest/gtest.h>

#include "app/commands/deliver.h"
#include "support/serve_harness.h"

namespace vellora {
namespace {

TEST(DeliverInfo, SaysWhetherMp3CanBeMade) {
  EXPECT_EQ(deliver_info_json(Mp3Info{}).dump(), R"({"mp3":false,"lame":null})");
  EXPECT_EQ(deliver_info_json(Mp3Info{true, "3.100"}).dump(), R"({"mp3":true,"lame":"3.100"})");
  EXPECT_EQ(deliver_info_json(Mp3Info{true, std::nullopt}).dump(), R"({"mp3":true,"lame":null})");
}

TEST(DeliverInfo, AnswersThroughServeModeWhenTheGivenLibraryIsMissing) {
  // A VELLORA_LAME that names nothing is passed over and the search goes on to the system's
  // copy, when there is one.
  test::ServeProcess app({{}, {{"VELLORA_LAME", "/nowhere/libmp3lame.so.0"}}});
  auto r = app.invoke("deliver_info");
  ASSERT_EQ(r.status, 200) << r.body;
  bool system_copy = std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libmp3lame.so.0");
  EXPECT_EQ(r.json()["mp3"], system_copy) << r.body;
  EXPECT_EQ(r.json()["lame"].is_string(), system_copy) << r.body;
  EXPECT_EQ(r.body.find(R"({"mp3":)"), 0u) << r.body;
}

}  // namespace
}  // namespace vellora
