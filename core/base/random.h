#pragma once
// Random identifiers and keys from the operating system's random source.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vellora {

// `count` bytes from the operating system's random source.
std::vector<uint8_t> random_bytes(size_t count);

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string uuid_v4();
// The same text made from 16 random bytes the caller drew, for callers that need many at once.
std::string uuid_v4(std::span<const uint8_t, 16> random);

// Z85 text of `bytes` (a multiple of 4 long): each big-endian 32-bit group as five
// characters, most significant first.
std::string z85_encode(std::span<const uint8_t> bytes);

}  // namespace vellora
