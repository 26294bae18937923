#include "core/base/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace vellora {
namespace {

std::string hex(const std::array<uint8_t, 16>& digest) {
  std::string out;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The test suite of RFC 1321, each message fed whole and in uneven pieces that straddle the
// 64-byte blocks; and a message whose padding needs a block of its own.
TEST(Md5, DigestsOfTheRfcSuiteHowEverTheyAreFed) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const std::string digits = "1234567890";
  std::string eighty;
  for (int i = 0; i < 8; ++i) eighty += digits;
  for (const Case& c : {
           Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
           Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
           Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
           Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
           Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
           Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                "d174ab98d277d9f5a5611c2c9f419d9f"},
           Case{eighty, "57edf4a22be3c955ac49da2e2107b67a"},
       }) {
    Md5 whole;
    whole.update(c.message.data(), c.message.size());
    EXPECT_EQ(hex(whole.finish()), c.digest) << c.message;
    Md5 pieces;
    for (std::size_t at = 0, step = 1; at < c.message.size(); at += step, step += 7) {
      pieces.update(c.message.data() + at, std::min(step, c.message.size() - at));
    }
    EXPECT_EQ(hex(pieces.finish()), c.digest) << c.message;
  }
}

}  // namespace
}  // namespace vellora
