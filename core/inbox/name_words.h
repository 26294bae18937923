#pragma once
// The words of file and project names that inbox suggestions compare: a name split into
// lower-cased words, the distinctive words of a project, initials, season and episode numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The lower-cased words of a name, in order, duplicates kept: split at every character that is
// neither alphabetic nor numeric, between a lower-case and an upper-case letter and between
// letters and digits; filler words ("mix", "final", "stems" ...) and single ASCII letters
// dropped. Invalid UTF-8 counts as U+FFFD.
std::vector<std::string> name_tokens(std::string_view text);

// The distinctive words of a project, client or unit name: its tokens without the generic
// project words ("untitled", "project", "demo" ...); empty unless one of them has at least
// three letters.
std::vector<std::string> project_words(std::string_view text);

// Whether the words are found in a file's tokens: all of them among the tokens, or their
// concatenation equal to a run of consecutive tokens ("moon" "river" in "moonriver").
// An empty word list never matches.
bool words_in_name(const std::vector<std::string>& words, const std::vector<std::string>& tokens);

// The lower-cased first characters of the white-space separated pieces ("Big Red Dog" gives
// "brd"); none with fewer than two pieces.
std::optional<std::string> name_initials(std::string_view text);

// A season number ("S02", "Season 2", "series_3") and an episode number ("E05", "Ep 5",
// "episode-12") found in a name; each none when absent or not written in ASCII digits.
struct SeasonEpisode {
  std::optional<uint32_t> season;
  std::optional<uint32_t> episode;
  bool operator==(const SeasonEpisode&) const = default;
};
SeasonEpisode season_and_episode(std::string_view text);

// Whether a word is one of the unit names that say nothing about which unit it is ("intro",
// "chorus", "part" ...).
bool is_generic_unit_word(std::string_view word);

}  // namespace vellora
