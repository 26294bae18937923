#pragma once
// Numbers found by a hash of the text or pair they stand for, as the media index looks its
// folders and names up. Kept whole in this header: the probes run millions of times a pass.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::media_detail {

// Text with its hash, so the looking threads can hash what the writing thread looks up.
struct HashedText {
  std::string_view text;
  size_t hash;
  explicit HashedText(std::string_view of) : text(of), hash(std::hash<std::string_view>{}(of)) {}
  HashedText(std::string_view of, size_t hashed) : text(of), hash(hashed) {}
};

// Numbers found by a hash of what they stand for, in one flat table probed in order: a
// library's pass looks names and folders up millions of times, and a node per entry would cost
// a cache miss each. The table keeps no keys: the caller's `same` checks a candidate number
// against the text or pair it stands for, where the numbers keep those anyway.
class NumberTable {
 public:
  template <typename Same>
  uint32_t find(size_t hash, Same same) const {
    if (slots_.empty()) return 0;
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.id == 0) return 0;
      if (slot.hash == hash && same(slot.id)) return slot.id;
    }
  }
  void add(size_t hash, uint32_t id) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(hash, id);
    ++count_;
  }

 private:
  struct Slot {
    size_t hash = 0;
    // 0: empty (no number is 0).
    uint32_t id = 0;
  };
  void place(size_t hash, uint32_t id) {
    size_t at = hash & mask_;
    while (slots_[at].id != 0) at = (at + 1) & mask_;
    slots_[at] = Slot{hash, id};
  }
  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<size_t>(1024, slots_.size() * 2)));
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id != 0) place(slot.hash, slot.id);
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// A folder's parent and name numbers, mixed: the pair's hash in the folders' table.
inline size_t pair_hash(uint64_t pair) {
  pair ^= pair >> 33;
  pair *= 0xff51afd7ed558ccdULL;
  pair ^= pair >> 33;
  pair *= 0xc4ceb9fe1a85ec53ULL;
  return static_cast<size_t>(pair ^ (pair >> 33));
}

}  // namespace vellora::media_detail
