// Live's status file on the application's side: the strict reader and how fresh a file must be.
#include "core/connect/ableton/ableton_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/message_of.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks that parse_ableton_status turns JSON text into an AbletonStatus or throws, and that
// read_ableton_status takes status.json from the bridge folder only while the file is fresh.
// Freshness goes by the file's modification time, not the time field in its text: a status with
// time 5 still counts. set_modified moves that modification time with utimensat, so the age limit
// is tested without waiting.
void set_modified(const fs::path& path, std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(AbletonStatus, ReadsWhatTheScriptWritesAndDefaultsTheRest) {
  auto full = parse_ableton_status(R"({"bridge":"1","time":1700000000,"live":"12.1.5","tempo":124.5,
      "playing":true,"recording":false,"songTime":17.25,"tracks":["Kick","Bass"],"returns":2,
      "locators":[{"name":"Drop","time":8},{"name":"","time":16.5}],"canImport":true})");
  EXPECT_EQ(full.bridge, "1");
  EXPECT_EQ(full.time, 1700000000);
  EXPECT_EQ(full.live, "12.1.5");
  EXPECT_EQ(full.tempo, 124.5);
  EXPECT_TRUE(full.playing);
  EXPECT_EQ(full.tracks, (std::vector<std::string>{"Kick", "Bass"}));
  EXPECT_EQ(full.locators, (std::vector<Locator>{{"Drop", 8.0}, {"", 16.5}}));
  EXPECT_TRUE(full.can_import);
  EXPECT_FALSE(full.stopped);

  // The last status a script writes is readable: nothing open, stopped.
  auto last = parse_ableton_status(R"({"bridge":"1","time":5,"stopped":true})");
  EXPECT_EQ(last, (AbletonStatus{.bridge = "1", .time = 5, .stopped = true}));
  // A null tempo reads as no tempo, while a tempo of the wrong type is refused below.
  EXPECT_FALSE(parse_ableton_status(R"({"bridge":"1","time":5,"tempo":null})").tempo);

  struct Case {
    const char* text;
    const char* message;
  };
  const Case refused[] = {
      {R"({"bridge":"1","time":5.5})", "time"},
      {R"({"bridge":"1"})", "missing field `time`"},
      {R"({"time":5})", "missing field `bridge`"},
      {R"({"bridge":"1","time":5,"locators":[{"time":8}]})", "missing field `name`"},
      {R"({"bridge":"1","time":5,"tracks":["a",3]})", "tracks"},
      {R"({"bridge":"1","time":5,"tempo":"fast"})", "tempo"},
      {R"({"bridge":"1","time":5,"time":6})", "duplicate field `time`"},
      {R"({"bridge":"1","time":5} x)", ""},
  };
  for (const auto& c : refused) {
    std::string message = test::message_of([&] { parse_ableton_status(c.text); }, "accepted");
    EXPECT_NE(message, "accepted") << c.text;
    // The expected text may be any part of the message. The empty one matches every message, so
    // text after the closing brace only has to be refused.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
}

TEST(AbletonStatus, CountsOnlyWhileAtMostThreeSecondsOld) {
  test::TempDir dir;
  fs::path bridge = ableton_bridge_dir(dir.path());
  EXPECT_EQ(bridge, dir / "bridge" / "ableton");
  EXPECT_FALSE(read_ableton_status(bridge));
  fs::create_directories(bridge);
  fs::permissions(bridge, fs::perms::owner_all);
  fs::path file = bridge / "status.json";
  test::write_file(file, R"({"bridge":"1","time":5})");

  // Both ages are taken from this one reading, 200 ms either side of the limit. The fresh case
  // therefore fails if the file is read more than 200 ms later.
  auto now = std::chrono::system_clock::now();
  set_modified(file, now - 2800ms);
  EXPECT_TRUE(read_ableton_status(bridge));
  set_modified(file, now - 3200ms);
  EXPECT_FALSE(read_ableton_status(bridge));
  // A clock that runs ahead of ours makes the file look new, not stale.
  set_modified(file, now + 60s);
  EXPECT_TRUE(read_ableton_status(bridge));
  // Valid JSON without the required time field: the parser throws on such text, but the file
  // reader gives an empty result instead.
  test::write_file(file, R"({"bridge":"1"})");
  EXPECT_FALSE(read_ableton_status(bridge));
}

}  // namespace
}  // namespace vellora
