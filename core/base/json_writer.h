#pragma once
// A JSON writer that appends straight to one text buffer, for replies too large to build as a
// tree first. It writes exactly what json_text writes for the same value: compact, non-ASCII
// escaped as \uXXXX, invalid UTF-8 replaced by U+FFFD.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Writes one JSON value into `out`. Members and elements are separated automatically; the
// caller keeps begin and end calls balanced and writes a key before every member's value.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(int64_t number);
  void value(uint64_t number);
  void value(int32_t number) { value(static_cast<int64_t>(number)); }
  void value(uint32_t number) { value(static_cast<uint64_t>(number)); }
  void value(uint16_t number) { value(static_cast<uint64_t>(number)); }
  void value(bool flag);
  void null();
  // A value already written as JSON text by another writer, taken as is.
  void raw(std::string_view json);
  // Makes room for `bytes` more of text at once, for a caller that knows the size ahead.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }
  template <typename T>
  void value(const std::optional<T>& maybe) {
    if (maybe) {
      value(*maybe);
    } else {
      null();
    }
  }
  template <typename T>
  void value(const std::vector<T>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    end_array();
  }

  template <typename T, std::size_t N>
  void value(const std::array<T, N>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    end_array();
  }

  // `key` then `value`.
  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void separate();
  std::string& out_;
  // One flag per open object or array: whether it has an element yet.
  std::vector<bool> open_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string, escaped as json_text escapes it.
void append_json_string(std::string& out, std::string_view text);

// Appends an integer as JSON writes it.
template <typename Integer>
void append_json_number(std::string& out, Integer number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace vellora
