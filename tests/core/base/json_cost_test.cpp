// The memory a JSON text costs to read, told before reading, against what the JSON library
// really allocates while it reads: the count must never fall short of it, nor be far above it.

#include "core/base/json_cost.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "support/message_of.h"

namespace {

// What operator new holds now and has held at most since the last reset, in the bytes the C
// library reports for each block.
std::atomic<bool> counting{false};
std::atomic<uint64_t> live{0};
std::atomic<uint64_t> peak{0};

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) {
    uint64_t now = live += malloc_usable_size(p);
    uint64_t seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p != nullptr && counting) live -= malloc_usable_size(p);
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

// Every other form of the plain operators is replaced too, so a block is always freed by the
// family that allocated it (the sanitizer refuses a block of its own new given to free()).
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  operator delete(p);
}

namespace vellora {
namespace {

// The most the library held at once while reading `text` as a document.
uint64_t measured_peak(const std::string& text) {
  live = 0;
  peak = 0;
  counting = true;
  {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    (void)value;
  }
  counting = false;
  return peak;
}

std::string repeated(std::string_view item, size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + "]";
}

TEST(JsonCost, NeverFallsShortOfWhatReadingAllocates) {
  const std::string cases[] = {
      repeated("{}", 100'000),
      repeated("\"\"", 100'000),
      repeated("0", 100'000),
      repeated("[]", 100'000),
      repeated("0.5", 70'000),
      repeated("\"a string longer than the short form\"", 20'000),
      repeated(R"({"name":"Audio 12","id":"7e1f0c2a-5b3d-4e8f-9a61-2c4d8e0f1a3b","type":"TT_Audio",)"
               R"("format":"TF_Mono","timeline_selected":false,"is_muted":false})",
               5'000),
      repeated(R"([{"a":[1,2,3],"bb":{"c":null,"d":[[],[true]]}},"\u00e9\"\\"])", 10'000),
      "{\"key\":\"" + std::string(3'000'000, 'x') + "\"}",
      R"({"ok":true,"id":7,"message":"Saved"})",
  };
  for (const auto& text : cases) {
    uint64_t real = measured_peak(text);
    uint64_t counted = json_read_cost(text);
    EXPECT_GE(counted, real) << text.substr(0, 60);
    EXPECT_LE(counted, real + real / 2 + 4096) << text.substr(0, 60);
  }
}

TEST(JsonCost, RunsOfEmptyValuesAreOverTheBoundAndAnswersThatNameThingsAreNot) {
  // Sixty megabytes each, the size of a whole line from a peer.
  const size_t size = 60'000'000;
  for (std::string_view item : {"{}", "\"\"", "0"}) {
    std::string text = repeated(item, size / (item.size() + 1));
    EXPECT_FALSE(json_cost_within_bound(text)) << item;
  }
  EXPECT_FALSE(json_cost_within_bound(repeated("[]", 1'000'000)));
  // Every count of zeros, whatever room its storage has left when it ends.
  for (size_t count : {1'000'000u, 1'048'575u, 1'048'577u, 1'500'000u}) {
    EXPECT_FALSE(json_cost_within_bound(repeated("0", count))) << count;
  }
  EXPECT_FALSE(json_cost_within_bound(std::string(100'000, '[') + std::string(100'000, ']')));
  EXPECT_TRUE(json_cost_within_bound(
      repeated(R"({"name":"Audio 12","id":"7e1f0c2a-5b3d-4e8f-9a61-2c4d8e0f1a3b","type":"TT_Audio",)"
               R"("format":"TF_Mono","timeline_selected":false,"is_muted":false})",
               100'000)));
  EXPECT_TRUE(json_cost_within_bound(repeated("\"/home/me/Music/Inbox/Take 12 (vocal).wav\"", 200'000)));
  EXPECT_TRUE(json_cost_within_bound(repeated("0.5", 1'000'000)));
  EXPECT_TRUE(json_cost_within_bound("{}"));
  // Texts cut short are counted as far as they go, whatever byte they end on.
  for (std::string_view cut : {"\"a\\", "[\"", "{\"k\":\"v\\", "\\"}) {
    EXPECT_TRUE(json_cost_within_bound(cut)) << cut;
  }
  EXPECT_EQ(
      test::message_of([] { check_answer_cost("Pro Tools", repeated("{}", 1'000'000)); }),
      "Pro Tools sent an answer of 3.0 MB that would take more memory to read than Vellora gives an answer");
}

}  // namespace
}  // namespace vellora
