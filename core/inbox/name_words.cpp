/*
 * Breaks file and project names into lower-cased words and small numbers that can be compared with
 * each other. The text is decoded to code points and cut into words, each lowered and filtered as
 * it is completed; project words are those same words filtered once more, so both sides of a
 * comparison are split alike. Season and episode numbers come from a separate scan of the whole
 * text, because the splitting would turn "S02" into a dropped letter and "02". Nothing is kept
 * between calls apart from constant tables.
 */
#include "core/inbox/name_words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/base/text.h"

namespace vellora {
namespace {

constexpr std::array<std::string_view, 32> kDroppedNameTokens = {
    "the",   "and",     "a",    "of",    "mix",  "final", "master", "mastered", "rough", "bounce", "stem",
    "stems", "version", "edit", "new",   "copy", "wav",   "mp3",    "audio",    "track", "song",   "take",
    "print", "export",  "file", "files", "from", "for",   "with",   "v",        "vs",    "alt"};

// Applied on top of the list above, but not to file names, so a file keeps "demo" as a word. An
// entry added here loosens project matches, or ends them where no distinctive word is left.
constexpr std::array<std::string_view, 28> kDroppedProjectWords = {
    "untitled", "new",    "project", "projects", "song", "track", "session", "demo", "idea", "ideas",
    "mix",      "master", "final",   "the",      "a",    "an",    "of",      "and",  "my",   "v",
    "version",  "copy",   "audio",   "edit",     "take", "test",  "draft",   "rough"};

// A unit with nothing but these words matches by name only in a project that something else has
// identified.
constexpr std::array<std::string_view, 34> kGenericUnitWords = {
    "intro",   "outro",        "interlude", "reprise", "theme",    "main",    "titles",  "title",  "end",
    "credits", "opening",      "closing",   "trailer", "teaser",   "pilot",   "episode", "cue",    "bonus",
    "remix",   "instrumental", "acapella",  "radio",   "extended", "chorus",  "verse",   "bridge", "drop",
    "beat",    "loop",         "one",       "two",     "part",     "chapter", "scene"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_alphabetic(char32_t c) {
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

// Wider than decimal digits. A letter number such as a Roman numeral character is alphabetic too,
// so name_tokens splits it from a letter or digit beside it.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string lower_word(const std::u32string& word) {
  std::string text;
  bool ascii = true;
  for (char32_t c : word) {
    if (c >= 0x80) ascii = false;
    utf8_append(text, c);
  }
  if (!ascii) return to_lower(text);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void flush_word(std::u32string& word, std::vector<std::string>& out) {
  if (word.empty()) return;
  std::string lower = lower_word(word);
  // Cleared before the filter, so that a dropped word cannot run into the next one.
  word.clear();
  // The size is in bytes: a lone "é" or a single digit is kept.
  bool single_ascii_letter = lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z'));
  if (single_ascii_letter || listed(kDroppedNameTokens, lower)) return;
  out.push_back(std::move(lower));
}

// The season and episode patterns, matched by hand with the backtracking order of
// "(?i)(?:^|[^a-z0-9])(?:s|season|series)[ _.-]?0*(\d{1,2})(?:$|[^0-9])" and
// "(?i)(?:^|[^a-z]|\d)(?:e|ep|episode)[ _.-]?0*(\d{1,3})(?:$|[^0-9])": the leftmost match
// wins, and at one start the earlier alternative and the longer repetition are tried first.
// Letters compare by Unicode simple case folding, \d is any decimal digit.

char32_t folded(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Folding comes first, so the long s (U+017F) counts as "s" and the Kelvin sign as "k".
bool is_ascii_letter_folded(char32_t c) {
  char32_t f = folded(c);
  return f >= U'a' && f <= U'z';
}

bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

bool is_decimal_digit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

struct NumberPattern {
  std::array<std::string_view, 3> keywords;
  size_t max_digits;
  bool (*starts_after)(char32_t);  // whether a character may stand right before the keyword
};

bool season_boundary(char32_t c) {
  return !is_ascii_letter_folded(c) && !is_ascii_digit(c);
}

// Digits are allowed here, unlike for seasons, so the "E" in "S02E05" is found right after the
// "2".
bool episode_boundary(char32_t c) {
  return !is_ascii_letter_folded(c) || is_decimal_digit(c);
}

// Needs at <= text.size(), or the unsigned subtraction wraps; the keyword must be lower-case
// ASCII.
bool keyword_at(const std::u32string& text, size_t at, std::string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (folded(text[at + i]) != static_cast<char32_t>(keyword[i])) return false;
  }
  return true;
}

// The digits captured by a match whose keyword starts at `at`, or none.
std::optional<std::u32string> number_after(const std::u32string& text, size_t at,
                                           const NumberPattern& pattern) {
  const size_t n = text.size();
  // A short keyword that leads to no number falls through to a longer one: in "season 2", "s" is
  // followed by "e", then "season" succeeds.
  for (auto keyword : pattern.keywords) {
    if (!keyword_at(text, at, keyword)) continue;
    size_t after_keyword = at + keyword.size();
    bool has_separator = after_keyword < n && (text[after_keyword] == U' ' || text[after_keyword] == U'_' ||
                                               text[after_keyword] == U'.' || text[after_keyword] == U'-');
    for (int take = has_separator ? 1 : 0; take >= 0; --take) {
      size_t zeros_at = after_keyword + static_cast<size_t>(take);
      size_t zeros = 0;
      while (zeros_at + zeros < n && text[zeros_at + zeros] == U'0') ++zeros;
      // Leading zeros are skipped first and given back one at a time, so "E05" yields "5" while
      // "E00" still yields "0".
      for (size_t z = zeros + 1; z-- > 0;) {
        size_t digits_at = zeros_at + z;
        for (size_t d = pattern.max_digits; d >= 1; --d) {
          if (digits_at + d > n) continue;
          bool all_digits = true;
          for (size_t i = 0; i < d && all_digits; ++i) all_digits = is_decimal_digit(text[digits_at + i]);
          if (!all_digits) continue;
          size_t end = digits_at + d;
          // A digit right after the capture rejects it, so "E1234" gives no number rather than
          // 123, 12 or 1.
          if (end == n || !is_ascii_digit(text[end])) return text.substr(digits_at, d);
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> first_number(const std::u32string& text, const NumberPattern& pattern) {
  std::optional<std::u32string> digits;
  for (size_t start = 0; start < text.size() && !digits; ++start) {
    // The start of the text counts as a boundary, though no character stands before it.
    if (start == 0) digits = number_after(text, 0, pattern);
    if (!digits && pattern.starts_after(text[start])) digits = number_after(text, start + 1, pattern);
  }
  if (!digits) return std::nullopt;
  uint32_t value = 0;
  for (char32_t c : *digits) {
    // Other scripts' digits can match but are not converted; the search has already ended, so a
    // later ASCII number is not tried.
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - U'0');
  }
  return value;
}

}  // namespace

// For example, "MoonRiver_v2" is cut at the case step, the underscore and the digit step, giving
// "moon", "river" and "2"; the lone "v" is dropped.
std::vector<std::string> name_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::u32string word;
  for (char32_t c : utf8_decode(text)) {
    bool alphabetic = is_alphabetic(c);
    bool numeric = is_numeric(c);
    if (!alphabetic && !numeric) {
      flush_word(word, out);
      continue;
    }
    if (!word.empty()) {
      char32_t prev = word.back();
      bool case_step = u_isULowercase(static_cast<UChar32>(prev)) && u_isUUppercase(static_cast<UChar32>(c));
      bool digit_step = (is_alphabetic(prev) && numeric) || (is_numeric(prev) && alphabetic);
      if (case_step || digit_step) flush_word(word, out);
    }
    word.push_back(c);
  }
  flush_word(word, out);
  return out;
}

std::vector<std::string> project_words(std::string_view text) {
  std::vector<std::string> words;
  bool distinctive = false;
  for (auto& token : name_tokens(text)) {
    if (listed(kDroppedProjectWords, token)) continue;
    size_t letters = 0;
    for (char32_t c : utf8_decode(token)) letters += is_alphabetic(c) ? 1 : 0;
    distinctive = distinctive || letters >= 3;
    words.push_back(std::move(token));
  }
  // "Demo 12" leaves just "12", which would match many unrelated files, so the list is emptied.
  if (!distinctive) words.clear();
  return words;
}

bool words_in_name(const std::vector<std::string>& words, const std::vector<std::string>& tokens) {
  // Without this, all_of would accept the empty list.
  if (words.empty()) return false;
  bool all_found = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
  });
  if (all_found) return true;
  // Covers names split differently on the two sides: the project word "moonriver" equals the
  // file's run "moon" + "river". The matcher's index in suggest.cpp repeats both tests, so a rule
  // changed here must change there too.
  std::string joined;
  for (const auto& word : words) joined += word;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string run;
    for (size_t j = i; j < tokens.size() && run.size() < joined.size(); ++j) {
      run += tokens[j];
      if (run == joined) return true;
    }
  }
  return false;
}

// Works on the raw text, not the tokens, so filler words count: "The Big Dog" gives "tbd".
std::optional<std::string> name_initials(std::string_view text) {
  std::vector<char32_t> firsts;
  bool in_piece = false;
  for (char32_t c : utf8_decode(text)) {
    if (is_white_space(c)) {
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      firsts.push_back(c);
    }
  }
  if (firsts.size() < 2) return std::nullopt;
  std::string initials;
  for (char32_t c : firsts) {
    std::string one;
    utf8_append(one, c);
    initials += to_lower(one);
  }
  return initials;
}

SeasonEpisode season_and_episode(std::string_view text) {
  // At most two digits for a season and three for an episode, which also keeps the sum in
  // first_number far from overflowing.
  static const NumberPattern kSeason{{"s", "season", "series"}, 2, season_boundary};
  static const NumberPattern kEpisode{{"e", "ep", "episode"}, 3, episode_boundary};
  std::u32string cps = utf8_decode(text);
  return {first_number(cps, kSeason), first_number(cps, kEpisode)};
}

// Compares exactly, so the word must already be lower-cased, as project_words returns it.
bool is_generic_unit_word(std::string_view word) {
  return listed(kGenericUnitWords, word);
}

}  // namespace vellora
