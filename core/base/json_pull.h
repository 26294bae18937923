#pragma once
// A pull reader of JSON text for records read straight into structs: the caller
// asks for an object's keys, a string, an unsigned integer, or to skip a value it
// does not know. Every fault throws Error naming the fault and where reading
// stopped ("missing field `id` at line 1 column 42"). Strict: nothing but white
// space may follow the value, no byte-order mark, nesting is bounded.

#include <cstdint>
#include <string>
#include <string_view>

namespace vellora {

// Reads one JSON text front to back.
class JsonPull {
 public:
  explicit JsonPull(std::string_view text, size_t max_depth = 64);

  // Kinds of the next value, judged by its first character.
  enum class Kind { object, array, string, number, boolean, null };
  Kind peek();

  // Expects "{" and opens the object.
  void begin_object();
  // The next key of the open object, or false at its "}" (which is consumed).
  bool next_key(std::string& key);
  // Expects "[" and opens the array.
  void begin_array();
  // True when another element follows; false at "]" (which is consumed).
  bool next_element();

  // Consumes a null and returns true, or returns false and consumes nothing.
  bool take_null();
  // A string value; `what` names the field in messages.
  std::string read_string(std::string_view what);
  // An integer value from 0 to `max` (no fraction, no exponent, no sign).
  uint64_t read_unsigned(std::string_view what, uint64_t max);
  // A signed 64-bit integer value (no fraction, no exponent).
  int64_t read_signed(std::string_view what);
  // true or false.
  bool read_boolean(std::string_view what);
  // Any JSON number as a double; one too large for a double is an infinity, one too
  // small is zero.
  double read_number(std::string_view what);
  // Skips any one value, checking its syntax.
  void skip_value();
  // Only white space may remain.
  void finish();

  // Throws Error with `message` followed by the place where reading stands.
  [[noreturn]] void fail(std::string_view message) const;
  // Throws the usual message for a value of the wrong type: "invalid type: null, expected a string for `x`".
  [[noreturn]] void wrong_type(std::string_view what, std::string_view expected);

 private:
  bool next_member(char close, const char* eof_message, const char* separator_message);
  void skip_space();
  char next_char();
  void expect(char c);
  std::string parse_string();
  std::string_view scan_number();
  void skip_literal(std::string_view word);

  std::string_view text_;
  size_t at_ = 0;
  size_t depth_ = 0;
  size_t max_depth_;
  // Whether the open container has had a member yet (to expect a comma before the next).
  uint64_t first_bits_ = 0;
};

}  // namespace vellora
