#include "core/connect/audacity/audacity_labels.h"

#include <charconv>
#include <cstdint>

namespace vellora::audacity {
namespace {

// Where the list is between two texts: what it expects next.
enum class At {
  start,
  first_track,
  track_number,
  track_comma,
  labels_open,
  first_label,
  label_start,
  label_start_comma,
  label_end,
  label_end_comma,
  text,
  after_text,
  after_label,
  label_open,
  track_close,
  after_track,
  track_open,
  end,
};

enum class Token { open, close, comma, number };

// The list's shape: from where it is, what each token leads to. Nothing leads on from `text`
// (a quote must come) or from `end`.
struct Move {
  At from;
  Token token;
  At to;
};
constexpr Move kMoves[] = {
    {At::start, Token::open, At::first_track},
    {At::first_track, Token::open, At::track_number},
    {At::first_track, Token::close, At::end},
    {At::track_number, Token::number, At::track_comma},
    {At::track_comma, Token::comma, At::labels_open},
    {At::labels_open, Token::open, At::first_label},
    {At::first_label, Token::open, At::label_start},
    {At::first_label, Token::close, At::track_close},
    {At::label_start, Token::number, At::label_start_comma},
    {At::label_start_comma, Token::comma, At::label_end},
    {At::label_end, Token::number, At::label_end_comma},
    {At::label_end_comma, Token::comma, At::text},
    {At::after_text, Token::close, At::after_label},
    {At::after_label, Token::comma, At::label_open},
    {At::after_label, Token::close, At::track_close},
    {At::label_open, Token::open, At::label_start},
    {At::track_close, Token::close, At::after_track},
    {At::after_track, Token::comma, At::track_open},
    {At::after_track, Token::close, At::end},
    {At::track_open, Token::open, At::track_number},
};

std::optional<At> step(At at, Token token) {
  for (const auto& move : kMoves) {
    if (move.from == at && move.token == token) return move.to;
  }
  return std::nullopt;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Walks the part of the list between two texts (no quotes in it), from `at`; the starts of the
// labels it opens are added to `starts` when given. None when the part doesn't fit the list.
std::optional<At> walk(std::string_view part, At at, std::vector<double>* starts) {
  for (size_t i = 0; i < part.size();) {
    const char c = part[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token token;
    if (c == '[') {
      token = Token::open;
    } else if (c == ']') {
      token = Token::close;
    } else if (c == ',') {
      token = Token::comma;
    } else if (is_number_char(c)) {
      size_t stop = i;
      while (stop < part.size() && is_number_char(part[stop])) ++stop;
      double value = 0;
      const auto [ptr, ec] = std::from_chars(part.data() + i, part.data() + stop, value);
      if (ec != std::errc() || ptr != part.data() + stop) return std::nullopt;
      if (starts && at == At::label_start) starts->push_back(value);
      token = Token::number;
      i = stop - 1;
    } else {
      return std::nullopt;
    }
    ++i;
    auto next = step(at, token);
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

// A text as Audacity wrote it, between its quotes: each \" stands for a double quote.
std::string unescape(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') continue;
    text += raw[i];
  }
  return text;
}

}  // namespace

// Every double quote of the output opens a text, closes one, or stands in one. One in a text
// has a backslash before it; one that opens a text comes right after the list's own
// characters, which hold no backslash. So a quote with a backslash before it either stands in
// the text or ends a text that ends in a backslash, and only what follows tells which. The
// readings are counted from the last quote back, each quote that can open a text once, so the
// count takes time in proportion to the output however many quotes it holds.
std::optional<std::vector<AudacityLabel>> audacity_labels_as_written(std::string_view output) {
  std::vector<size_t> quotes;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '"') quotes.push_back(i);
  }
  const size_t count = quotes.size();
  if (count == 0) {
    if (walk(output, At::start, nullptr) != At::end) return std::nullopt;
    return std::vector<AudacityLabel>{};
  }
  const auto escaped = [&](size_t k) { return quotes[k] > 0 && output[quotes[k] - 1] == '\\'; };
  // Whether the text closed by quote `j` can be followed by the rest: the list's end, or the
  // next text opening at the next quote.
  const auto closes = [&](size_t j) {
    if (j + 1 == count) return walk(output.substr(quotes[j] + 1), At::after_text, nullptr) == At::end;
    const std::string_view between = output.substr(quotes[j] + 1, quotes[j + 1] - quotes[j] - 1);
    return !escaped(j + 1) && walk(between, At::after_text, nullptr) == At::text;
  };
  // readings[k]: how many ways (0, 1, or 2 for more) the output reads on from quote k opening
  // a text; close[k]: the quote that closes it in the one way.
  std::vector<uint8_t> readings(count + 1, 0);
  std::vector<size_t> close(count, 0);
  for (size_t k = count; k-- > 0;) {
    if (escaped(k)) continue;
    unsigned ways = 0;
    for (size_t j = k + 1; j < count; ++j) {
      if (closes(j)) {
        const unsigned after = j + 1 == count ? 1 : readings[j + 1];
        if (after > 0) close[k] = j;
        ways += after;
      }
      // A quote without a backslash before it can't stand in a text.
      if (!escaped(j)) break;
    }
    readings[k] = static_cast<uint8_t>(ways > 2 ? 2 : ways);
  }
  if (escaped(0) || walk(output.substr(0, quotes[0]), At::start, nullptr) != At::text || readings[0] != 1)
    return std::nullopt;

  std::vector<double> starts;
  std::vector<AudacityLabel> labels;
  walk(output.substr(0, quotes[0]), At::start, &starts);
  for (size_t k = 0; k < count;) {
    const size_t j = close[k];
    labels.push_back({0, unescape(output.substr(quotes[k] + 1, quotes[j] - quotes[k] - 1))});
    const size_t next = j + 1 < count ? quotes[j + 1] : output.size();
    walk(output.substr(quotes[j] + 1, next - quotes[j] - 1), At::after_text, &starts);
    k = j + 1;
  }
  if (starts.size() != labels.size()) return std::nullopt;
  for (size_t i = 0; i < labels.size(); ++i) labels[i].start = starts[i];
  return labels;
}

}  // namespace vellora::audacity
