// The words of names that inbox suggestions compare.
#include "core/inbox/name_words.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using Words = std::vector<std::string>;

TEST(NameWords, TokensSplitLowerAndDropFillers) {
  // A change from small to capital letter splits, as does one between letters and digits: "Mix2
  // 2Mix" becomes mix, 2, 2, mix, and dropping the filler leaves 2, 2. Repeated words stay, and an
  // invalid byte separates. That literal is in two parts because the b would otherwise be read as
  // part of the hex escape.
  const std::vector<std::pair<std::string, Words>> cases = {
      {"MoonRiver_mix_v3", {"moon", "river", "3"}},
      {"ABCDef", {"abcdef"}},
      {"Mix2 2Mix", {"2", "2"}},
      {"the final MASTER (stems) a b", {}},
      {"Été–Ça.Über", {"été", "ça", "über"}},
      {"Kick kick 7", {"kick", "kick", "7"}},
      {"bad\xFF"
       "byte",
       {"bad", "byte"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(name_tokens(text), want) << text;
}

// "DJ 23" has only a two-letter word and a number, so it gives no words at all.
TEST(NameWords, ProjectWordsNeedOneWordOfThreeLetters) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"Moon River", {"moon", "river"}},      {"Untitled Project", {}}, {"My Demo 2", {}}, {"DJ 23", {}},
      {"Big Red Dog", {"big", "red", "dog"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(project_words(text), want) << text;
}

// Words may match in any order, or joined as a run of whole tokens: "night" and "shift3" equal
// night, shift, 3. "moon" alone is only part of a token and fails.
TEST(NameWords, WordsInNameByTokensOrByJoinedRun) {
  Words tokens = {"moonriver", "night", "shift", "3"};
  EXPECT_TRUE(words_in_name({"moon", "river"}, tokens));
  EXPECT_TRUE(words_in_name({"shift", "night"}, tokens));
  EXPECT_TRUE(words_in_name({"nightshift"}, tokens));
  EXPECT_TRUE(words_in_name({"night", "shift3"}, tokens));
  EXPECT_FALSE(words_in_name({"moon"}, tokens));
  EXPECT_FALSE(words_in_name({}, tokens));
}

// Initials are whole characters, so É gives é, not a single byte. One word gives none.
TEST(NameWords, Initials) {
  EXPECT_EQ(name_initials("Big Red Dog"), "brd");
  EXPECT_EQ(name_initials("  Big \t  Dog "), "bd");
  EXPECT_EQ(name_initials("Élan Vital"), "év");
  EXPECT_EQ(name_initials("Solo"), std::nullopt);
}

TEST(NameWords, SeasonAndEpisode) {
  using N = std::optional<uint32_t>;
  // "s00" gives season 0, which differs from no season. A letter before the S blocks a match, a
  // digit before the E doesn't.
  const std::vector<std::tuple<std::string, N, N>> cases = {
      {"Show_S02E05", 2, 5},
      {"Season 3 Episode 012", 3, 12},
      {"series_10-ep.7", 10, 7},
      {"s123", std::nullopt, std::nullopt},
      {"MS02", std::nullopt, std::nullopt},
      {"1E05", std::nullopt, 5},
      {"s00", 0, std::nullopt},
      {"Best Scene", std::nullopt, std::nullopt},
      {"S\u0663 E1", std::nullopt, 1},  // an Arabic-Indic digit matches, but is not read
      {"e1234", std::nullopt, std::nullopt},
  };
  for (const auto& [text, season, episode] : cases) {
    EXPECT_EQ(season_and_episode(text), (SeasonEpisode{season, episode})) << text;
  }
}

}  // namespace
}  // namespace vellora
