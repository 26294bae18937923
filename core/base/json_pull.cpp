#include "core/base/json_pull.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <limits>

#include "core/base/error.h"
#include "core/base/json_plain.h"
#include "core/base/text.h"

namespace vellora {
namespace {

const char* kind_words(JsonPull::Kind kind) {
  switch (kind) {
    case JsonPull::Kind::object:
      return "a map";
    case JsonPull::Kind::array:
      return "a sequence";
    case JsonPull::Kind::string:
      return "a string";
    case JsonPull::Kind::number:
      return "a number";
    case JsonPull::Kind::boolean:
      return "a boolean";
    case JsonPull::Kind::null:
      return "null";
  }
  return "a value";
}

}  // namespace

JsonPull::JsonPull(std::string_view text, size_t max_depth)
    : text_(text), max_depth_(std::min<size_t>(max_depth, 64)) {
  // Most records are plain ASCII; only text with other bytes needs the full check.
  bool ascii = true;
  size_t i = 0;
  for (; ascii && i + 8 <= text_.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text_.data() + i, 8);
    ascii = (word & 0x8080808080808080ull) == 0;
  }
  for (; ascii && i < text_.size(); ++i) ascii = static_cast<unsigned char>(text_[i]) < 0x80;
  if (!ascii && !is_valid_utf8(text_)) fail("invalid UTF-8");
}

void JsonPull::fail(std::string_view message) const {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < at_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw Error(fmt::format("{} at line {} column {}", message, line, column + 1));
}

void JsonPull::wrong_type(std::string_view what, std::string_view expected) {
  Kind kind = peek();
  std::string words = kind_words(kind);
  if (kind == Kind::number) {
    size_t start = at_;
    std::string_view number = scan_number();
    at_ = start;
    bool fraction = number.find_first_of(".eE") != std::string_view::npos;
    words = fmt::format("{} `{}`", fraction ? "floating point" : "integer", number);
  }
  fail(fmt::format("invalid type: {}, expected {} for `{}`", words, expected, what));
}

void JsonPull::skip_space() {
  while (at_ < text_.size()) {
    char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++at_;
  }
}

char JsonPull::next_char() {
  if (at_ >= text_.size()) fail("EOF while parsing a value");
  return text_[at_++];
}

void JsonPull::expect(char c) {
  skip_space();
  if (at_ >= text_.size()) fail(fmt::format("EOF while parsing, expected `{}`", c));
  if (text_[at_] != c) fail(fmt::format("expected `{}`", c));
  ++at_;
}

JsonPull::Kind JsonPull::peek() {
  skip_space();
  if (at_ >= text_.size()) fail("EOF while parsing a value");
  char c = text_[at_];
  switch (c) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::number;
      fail("expected value");
  }
}

void JsonPull::begin_object() {
  expect('{');
  if (depth_ >= max_depth_) fail("recursion limit exceeded");
  first_bits_ |= uint64_t{1} << depth_;
  ++depth_;
}

void JsonPull::begin_array() {
  expect('[');
  if (depth_ >= max_depth_) fail("recursion limit exceeded");
  first_bits_ |= uint64_t{1} << depth_;
  ++depth_;
}

// Steps past the separator before the next member of the innermost object or array, or
// past its closing bracket (then false).
bool JsonPull::next_member(char close, const char* eof_message, const char* separator_message) {
  uint64_t bit = uint64_t{1} << (depth_ - 1);
  skip_space();
  if (at_ >= text_.size()) fail(eof_message);
  if (text_[at_] == close) {
    ++at_;
    --depth_;
    return false;
  }
  if (first_bits_ & bit) {
    first_bits_ &= ~bit;
  } else {
    if (text_[at_] != ',') fail(separator_message);
    ++at_;
  }
  return true;
}

bool JsonPull::next_key(std::string& key) {
  if (!next_member('}', "EOF while parsing an object", "expected `,` or `}`")) return false;
  skip_space();
  if (at_ >= text_.size() || text_[at_] != '"') fail("key must be a string");
  key = parse_string();
  expect(':');
  return true;
}

bool JsonPull::next_element() {
  return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
}

bool JsonPull::take_null() {
  if (peek() != Kind::null) return false;
  skip_literal("null");
  return true;
}

std::string JsonPull::read_string(std::string_view what) {
  if (peek() != Kind::string) wrong_type(what, "a string");
  return parse_string();
}

uint64_t JsonPull::read_unsigned(std::string_view what, uint64_t max) {
  if (peek() != Kind::number) wrong_type(what, "an unsigned integer");
  size_t start = at_;
  std::string_view number = scan_number();
  if (number.find_first_of(".eE") != std::string_view::npos) {
    at_ = start;
    wrong_type(what, "an unsigned integer");
  }
  if (number.front() == '-') {
    at_ = start;
    fail(fmt::format("invalid value: integer `{}`, expected an unsigned integer for `{}`", number, what));
  }
  uint64_t value = 0;
  for (char c : number) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) {
      at_ = start;
      fail(fmt::format("invalid value: integer `{}`, expected an integer up to {} for `{}`", number, max,
                       what));
    }
    value = value * 10 + digit;
  }
  return value;
}

int64_t JsonPull::read_signed(std::string_view what) {
  if (peek() != Kind::number) wrong_type(what, "i64");
  size_t start = at_;
  std::string_view number = scan_number();
  if (number.find_first_of(".eE") != std::string_view::npos) {
    at_ = start;
    wrong_type(what, "i64");
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) {
    at_ = start;
    fail(fmt::format("invalid value: integer `{}`, expected i64 for `{}`", number, what));
  }
  return value;
}

bool JsonPull::read_boolean(std::string_view what) {
  if (peek() != Kind::boolean) wrong_type(what, "a boolean");
  bool value = text_[at_] == 't';
  skip_literal(value ? "true" : "false");
  return value;
}

double JsonPull::read_number(std::string_view what) {
  if (peek() != Kind::number) wrong_type(what, "a number");
  std::string_view number = scan_number();
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The grammar was checked by scan_number: only the magnitude is out of reach.
    auto e = number.find_first_of("eE");
    bool tiny = e != std::string_view::npos && number.substr(e + 1, 1) == "-";
    bool negative = number.front() == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return value;
}

void JsonPull::skip_value() {
  switch (peek()) {
    case Kind::object: {
      begin_object();
      std::string key;
      while (next_key(key)) skip_value();
      return;
    }
    case Kind::array:
      begin_array();
      while (next_element()) skip_value();
      return;
    case Kind::string:
      parse_string();
      return;
    case Kind::number:
      scan_number();
      return;
    case Kind::boolean:
      skip_literal(text_[at_] == 't' ? "true" : "false");
      return;
    case Kind::null:
      skip_literal("null");
      return;
  }
}

void JsonPull::finish() {
  skip_space();
  if (at_ < text_.size()) fail("trailing characters");
}

void JsonPull::skip_literal(std::string_view word) {
  if (text_.substr(at_, word.size()) != word) fail("expected value");
  at_ += word.size();
}

std::string_view JsonPull::scan_number() {
  size_t start = at_;
  auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
  if (text_[at_] == '-') ++at_;
  if (!digit()) fail("invalid number");
  if (text_[at_] == '0') {
    ++at_;
  } else {
    while (digit()) ++at_;
  }
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    if (!digit()) fail("invalid number");
    while (digit()) ++at_;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digit()) fail("invalid number");
    while (digit()) ++at_;
  }
  return text_.substr(start, at_ - start);
}

std::string JsonPull::parse_string() {
  ++at_;  // the opening quotation mark
  size_t start = at_;
  bool ascii = true;
  std::string out;
  size_t run = at_;
  while (true) {
    at_ += json_plain_prefix(text_.substr(std::min(at_, text_.size())));
    if (at_ >= text_.size()) fail("EOF while parsing a string");
    char c = text_[at_];
    if (c == '"') {
      out.append(text_.substr(run, at_ - run));
      if (!ascii && !is_valid_utf8(out)) {
        at_ = start;
        fail("invalid UTF-8 in a string");
      }
      ++at_;
      return out;
    }
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (static_cast<unsigned char>(c) < 0x20)
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      ++at_;
      continue;
    }
    out.append(text_.substr(run, at_ - run));
    ++at_;
    char e = next_char();
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto read_hex = [&] {
          if (at_ + 4 > text_.size()) fail("EOF while parsing a string");
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(text_[at_++]);
            if (h < 0) fail("invalid escape");
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return v;
        };
        uint32_t code = read_hex();
        if (code >= 0xDC00 && code <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (text_.substr(at_, 2) != "\\u") fail("lone leading surrogate in hex escape");
          at_ += 2;
          uint32_t low = read_hex();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(out, static_cast<char32_t>(code));
        break;
      }
      default:
        fail("invalid escape");
    }
    run = at_;
  }
}

}  // namespace vellora
