#include "core/base/json_cost.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/base/error.h"
#include "core/base/json_plain.h"

namespace vellora {
namespace {

// Sizes of what nlohmann::json allocates with libstdc++ on a 64-bit machine: a value (held
// inside its container's storage), and the objects a string, an array or an object value
// points to; an object member is a tree node holding the key and the value.
constexpr uint64_t kValue = 16;
constexpr uint64_t kStringObject = 32;
constexpr uint64_t kArrayObject = 24;
constexpr uint64_t kObjectObject = 48;
constexpr uint64_t kMemberNode = 32 + kStringObject + kValue;
// Strings up to this length live inside their string object.
constexpr uint64_t kShortString = 15;
// No answer or request nests this deeply; counting stops there rather than keep a place for
// each of millions of open brackets.
constexpr size_t kMaxCountedDepth = 512;

// What the C library takes for a request of `n` bytes: a size word, rounded to 16, at least 32.
uint64_t chunk(uint64_t n) {
  return std::max<uint64_t>(32, (n + 8 + 15) & ~uint64_t{15});
}

uint64_t text_buffer(uint64_t length) {
  return length > kShortString ? chunk(length + 1) : 0;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
         c == '.';
}

// An open array or object as the reader builds it.
struct Open {
  bool object = false;
  bool expect_key = false;
  uint64_t size = 0;      // elements or members so far
  uint64_t capacity = 0;  // elements the storage holds (arrays), growing as std::vector's does
};

class Counter {
 public:
  explicit Counter(uint64_t stop_above) : stop_above_(stop_above) {}

  // Adds `bytes` now held; false once the most held passes the stop.
  bool hold(uint64_t bytes) {
    live_ += bytes;
    return note();
  }
  void release(uint64_t bytes) { live_ -= bytes; }
  // The reader keeps each string and number in two buffers (the token and its raw text) that
  // grow to the longest of them.
  bool token(uint64_t length) {
    if (length <= longest_) return true;
    longest_ = length;
    return note();
  }
  // Once built, the document is taken apart without recursion: the values of the outermost
  // container are moved into a list reserved to their number, and those of each container
  // taken from it are added (growing the list) while the rest is still held.
  bool taken_apart(uint64_t outer_size, uint64_t largest_inner, uint64_t depth) {
    uint64_t list = chunk(kValue * outer_size);
    if (largest_inner > 0) list = 3 * kValue * (outer_size + depth * largest_inner);
    return hold(list);
  }
  uint64_t peak() const { return peak_; }

 private:
  bool note() {
    // The reader's own stacks and its state: a few small blocks.
    constexpr uint64_t kReader = 1024;
    uint64_t buffers = longest_ > kShortString ? 4 * chunk(longest_ + 1) : 0;
    peak_ = std::max(peak_, live_ + buffers + kReader);
    return peak_ <= stop_above_;
  }

  uint64_t stop_above_;
  uint64_t live_ = 0;
  uint64_t longest_ = 0;
  uint64_t peak_ = 0;
};

}  // namespace

uint64_t json_cost_bound(size_t size) {
  return kJsonCostPerByte * size + kJsonCostAllowance;
}

uint64_t json_read_cost(std::string_view text, uint64_t stop_above) {
  Counter cost(stop_above);
  std::vector<Open> open;
  bool had_root = false;
  uint64_t outer_size = 0;
  uint64_t largest_inner = 0;
  uint64_t deepest = 0;
  // A value begins: in an array it takes a place in the storage, which grows by doubling, the
  // old storage held until the elements are moved.
  auto place = [&]() {
    if (open.empty()) {
      if (had_root) return false;
      had_root = true;
      return true;
    }
    Open& array = open.back();
    if (array.object) return true;
    if (array.size == array.capacity) {
      uint64_t grown = std::max<uint64_t>(1, 2 * array.capacity);
      if (!cost.hold(chunk(kValue * grown))) return false;
      if (array.capacity > 0) cost.release(chunk(kValue * array.capacity));
      array.capacity = grown;
    }
    ++array.size;
    return true;
  };
  size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    if (is_space(c)) {
      ++at;
    } else if (c == '"') {
      size_t start = ++at;
      while (true) {
        at += json_plain_prefix(text.substr(at));
        if (at >= text.size()) break;
        if (text[at] == '"') break;
        // A backslash that ends the text escapes nothing: the text ends there.
        at = std::min(text.size(), at + (text[at] == '\\' ? 2 : 1));
      }
      uint64_t length = at - start;
      ++at;
      if (!cost.token(length)) break;
      if (!open.empty() && open.back().object && open.back().expect_key) {
        open.back().expect_key = false;
        ++open.back().size;
        if (!cost.hold(chunk(kMemberNode) + text_buffer(length))) break;
      } else {
        if (!place() || !cost.hold(chunk(kStringObject) + text_buffer(length))) break;
      }
    } else if (c == '{' || c == '[') {
      if (!place()) break;
      if (!cost.hold(chunk(c == '{' ? kObjectObject : kArrayObject))) break;
      if (open.size() >= kMaxCountedDepth) return UINT64_MAX;
      open.push_back({c == '{', c == '{', 0, 0});
      deepest = std::max<uint64_t>(deepest, open.size());
      ++at;
    } else if (c == '}' || c == ']') {
      if (open.empty()) break;
      if (open.size() == 1) {
        outer_size = open.back().size;
      } else {
        largest_inner = std::max(largest_inner, open.back().size);
      }
      open.pop_back();
      ++at;
    } else if (c == ',') {
      if (!open.empty() && open.back().object) open.back().expect_key = true;
      ++at;
    } else if (c == ':') {
      ++at;
    } else if (is_scalar_byte(c)) {
      size_t start = at;
      while (at < text.size() && is_scalar_byte(text[at])) ++at;
      if (!place() || !cost.token(at - start)) break;
    } else {
      break;
    }
  }
  // A document left open where reading stopped is taken apart the same way.
  for (const Open& left : open) {
    if (&left == &open.front()) {
      outer_size = left.size;
    } else {
      largest_inner = std::max(largest_inner, left.size);
    }
  }
  cost.taken_apart(outer_size, largest_inner, deepest);
  return cost.peak();
}

bool json_cost_within_bound(std::string_view text) {
  uint64_t bound = json_cost_bound(text.size());
  return json_read_cost(text, bound) <= bound;
}

std::string answer_over_cost_message(std::string_view sender, size_t size) {
  return fmt::format(
      "{} sent an answer of {:.1f} MB that would take more memory to read than Vellora gives an answer",
      sender, static_cast<double>(size) / 1e6);
}

void check_answer_cost(std::string_view sender, std::string_view text) {
  if (!json_cost_within_bound(text)) throw Error(answer_over_cost_message(sender, text.size()));
}

}  // namespace vellora
