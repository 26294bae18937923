#include "core/json_strict.h"

#include <fmt/format.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"

namespace vellora {
namespace {

using Json = nlohmann::ordered_json;

// An iterator over the text that records how far the reader has come, so that a
// fault noticed in a callback can be placed at a line and column.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (furthest_ && at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

std::string place(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// Builds the value while checking keys and depth.
class Builder {
 public:
  explicit Builder(size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    auto& keys = keys_.back();
    if (!keys.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
    pending_key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    if (what.find("expected end of input") != std::string::npos) {
      message_ = "trailing characters";
    } else {
      // The library's message without its "[json.exception...] " tag.
      auto bracket = what.find("] ");
      message_ = bracket == std::string::npos ? what : what.substr(bracket + 2);
    }
    return false;
  }

  Json result() { return std::move(root_); }
  const std::string& message() const { return message_; }

 private:
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  Json* slot() {
    if (stack_.empty()) return &root_;
    Json* parent = stack_.back();
    if (parent->is_array()) {
      parent->push_back(nullptr);
      return &parent->back();
    }
    return &(*parent)[pending_key_];
  }

  bool put(Json value) {
    *slot() = std::move(value);
    return true;
  }

  bool open(Json value) {
    if (stack_.size() >= max_depth_) return fail("recursion limit exceeded");
    Json* at = slot();
    bool is_object = value.is_object();
    *at = std::move(value);
    stack_.push_back(at);
    if (is_object) keys_.emplace_back();
    return true;
  }

  bool close() {
    if (stack_.back()->is_object()) keys_.pop_back();
    stack_.pop_back();
    return true;
  }

  size_t max_depth_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string message_;
};

}  // namespace

Json parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
  // The library would skip a byte-order mark; a record must not start with one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw Error("expected value at line 1 column 1");
  }
  const char* base = text.data();
  const char* furthest = base;
  CountingIterator first(base, &furthest);
  CountingIterator last(base + text.size(), &furthest);
  Builder builder(options.max_depth);
  bool ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    // The reader has consumed one character past the fault.
    size_t offset = static_cast<size_t>(furthest - base);
    throw Error(fmt::format("{} at {}", builder.message(), place(text, offset)));
  }
  return builder.result();
}

const char* json_type_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a floating-point number";
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unexpected value";
  }
}

}  // namespace vellora
