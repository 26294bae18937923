// The word-at-a-time scan for plain string bytes, and the reader and writer built on it: a
// special byte at any place in or across the eight-byte words must be found.

#include "core/base/json_plain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/error.h"
#include "core/base/json_pull.h"
#include "core/base/json_writer.h"

namespace vellora {
namespace {

TEST(JsonPlain, FindsTheFirstSpecialByteAtEveryPlace) {
  // 0x7f and the space are plain; the rest end the plain run.
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\x80", "\xff"};
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 23u}) {
    std::string plain(length, 'a');
    for (size_t i = 0; i < length; ++i) plain[i] = "az ~\x7f"[i % 5];
    EXPECT_EQ(json_plain_prefix(plain), length);
    for (size_t at = 0; at < length; ++at) {
      for (const auto& special : specials) {
        std::string text = plain;
        text.replace(at, 1, special);
        // A second special further on must not hide the first.
        if (at + 3 < length) text[at + 3] = '"';
        EXPECT_EQ(json_plain_prefix(text), at) << "length " << length << " at " << at;
      }
    }
  }
}

TEST(JsonPlain, ReaderAndWriterAgreeWithTheLibraryAtEveryPlace) {
  const std::string inserts[] = {"\"", "\\", "\n", "\x01", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x8e\xb5"};
  for (size_t at = 0; at <= 17; ++at) {
    for (const auto& insert : inserts) {
      std::string value = std::string(at, 'x') + insert + std::string(9, 'y');
      std::string json = nlohmann::json(value).dump(-1, ' ', false);
      JsonPull in(json);
      EXPECT_EQ(in.read_string("value"), value) << json;
      std::string written;
      JsonWriter(written).value(value);
      EXPECT_EQ(written, nlohmann::json(value).dump(-1, ' ', true)) << json;
    }
  }
  // A raw control character or a cut sequence is refused wherever it stands.
  for (size_t at = 0; at <= 17; ++at) {
    for (const char* bad : {"\x01", "\xc3"}) {
      std::string json = "\"" + std::string(at, 'x') + bad + "yyyyyyyyy\"";
      EXPECT_THROW(JsonPull(json).read_string("value"), Error) << at;
    }
  }
}

}  // namespace
}  // namespace vellora
