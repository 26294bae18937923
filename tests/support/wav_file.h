#pragma once
// A small PCM WAV file made in memory, for tests that need a real audio header.

#include <cstdint>
#include <string>

namespace vellora::test {

// A canonical 16-byte-"fmt " WAV of silence: `frames` frames at `rate`, `channels`, `bits`.
inline std::string wav_bytes(uint32_t rate, uint16_t channels = 2, uint16_t bits = 16,
                             uint32_t frames = 100) {
  auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
  };
  uint32_t block = channels * (bits / 8u);
  uint32_t data = frames * block;
  return "RIFF" + le(36 + data, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
         le(rate * block, 4) + le(block, 2) + le(bits, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

}  // namespace vellora::test
