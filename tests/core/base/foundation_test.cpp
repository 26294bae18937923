#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/random.h"
#include "core/base/text.h"

namespace vellora {
namespace {

TEST(ErrorText, JoinsMessageAndEveryCause) {
  Error inner("database is locked");
  Error middle("opening index /tmp/x.sqlite", inner);
  Error outer("Vellora can't start", middle);
  EXPECT_EQ(error_text(outer), "Vellora can't start: opening index /tmp/x.sqlite: database is locked");
  EXPECT_EQ(outer.message(), "Vellora can't start");
  EXPECT_EQ(error_text(std::runtime_error("plain")), "plain");
  EXPECT_EQ(error_text(Error("Project not found")), "Project not found");
}

TEST(ErrorText, WithContextWrapsForeignExceptions) {
  try {
    with_context("reading x", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "reading x: boom");
  }
}

TEST(Text, TrimAndCaseFollowUnicode) {
  struct Case {
    const char* in;
    const char* trimmed;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"  Song  ", "Song", "  song  ", "  SONG  "},
      {"\u00A0\u2003Überlied\u3000", "Überlied", "\u00A0\u2003überlied\u3000", "\u00A0\u2003ÜBERLIED\u3000"},
      {"ÄÖÜ ΣΑΣ", "ÄÖÜ ΣΑΣ", "äöü σας", "ÄÖÜ ΣΑΣ"},
      {"Straße ſeq", "Straße ſeq", "straße ſeq", "STRASSE SEQ"},
      {"", "", "", ""},
      {" \t\n", "", " \t\n", " \t\n"},
      {"AZaz@[`{09", "AZaz@[`{09", "azaz@[`{09", "AZAZ@[`{09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_TRUE(is_valid_utf8("Mix ü"));
  EXPECT_FALSE(is_valid_utf8("Mix \xFF"));
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(path_text(std::filesystem::path("/x/\xC3"
                                            "y")),
            "/x/\uFFFD"
            "y");
}

// Every bad sequence is found wherever it falls against the eight-byte runs of ASCII the check
// passes over: at each offset in a long ASCII text, and cut short at the text's end.
TEST(Text, Utf8CheckFindsBadSequencesAtEveryOffset) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xBC", true},      {"\xE2\x82\xAC", true},      {"\xF0\x9F\x8E\xB5", true}, {"\xFF", false},
      {"\x80", false},         {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},  // surrogate, past U+10FFFF
      {"\xE2\x82", false},     {"\xF0\x9F\x8E", false},      // cut short
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before < 20; ++before) {
      for (size_t after : {0, 1, 7, 8, 9, 17}) {
        std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid)
            << before << " + " << testing::PrintToString(c.bytes) << " + " << after;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8(std::string(4096, 'x') + "\xE2"));
}

TEST(PathKey, NormalSpellingsKeepTheirTextAndOthersAreMadeNormal) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.wav", "/a/b.wav"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/a/b/", "/a/b"},
      {"", ""},
      {"/", "/"},
      {"a/b", "a/b"},
      {"../a", "../a"},
      {"/..", "/"},
      {"/a/.hidden", "/a/.hidden"},
      {"/a/b\xff", "/a/b\xef\xbf\xbd"},
  };
  for (const auto& [given, key] : cases) EXPECT_EQ(path_key(std::filesystem::path(given)), key) << given;
}

TEST(Clock, Rfc3339FractionOnlyWhenNotZero) {
  using namespace std::chrono;
  auto base = system_clock::time_point(seconds(1741944413));  // 2025-03-14T09:26:53Z
  EXPECT_EQ(rfc3339_utc(base), "2025-03-14T09:26:53+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(589)), "2025-03-14T09:26:53.589+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(589793)), "2025-03-14T09:26:53.589793+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(589793238)), "2025-03-14T09:26:53.589793238+00:00");
  EXPECT_EQ(unix_seconds(base + milliseconds(999)), 1741944413);
}

// Scans in the same second still get distinct, growing generations, all above any second-based
// stamp an earlier run wrote.
TEST(Clock, GenerationsGrowWithinOneSecond) {
  int64_t first = next_generation();
  int64_t second = next_generation();
  EXPECT_GT(second, first);
  EXPECT_GT(first, unix_now());
}

TEST(Random, UuidV4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Random, Z85MatchesTheReferenceVector) {
  const uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_encode(random_bytes(16)).size(), 20u);
}

}  // namespace
}  // namespace vellora
