#pragma once
// Finding the bytes a JSON string holds unchanged, eight at a time: readers and writers of
// replies of megabytes spend most of their time on such runs.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vellora {

// Length of the longest prefix of `text` made of printable ASCII other than '"' and '\\'.
inline size_t json_plain_prefix(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    uint64_t quote = x ^ (kOnes * '"');
    uint64_t backslash = x ^ (kOnes * '\\');
    // Flags a byte below 0x20, a quotation mark, a backslash or a byte of 0x80 and above; a
    // flag may stand on a plain byte only above a flagged one, so the bytes are checked one by
    // one from this word on.
    uint64_t below_space = (x - kOnes * 0x20) & ~x;
    uint64_t special =
        ((below_space | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) |
        (x & kHighs);
    if (special != 0) break;
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace vellora
