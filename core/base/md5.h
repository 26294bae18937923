#pragma once
// MD5 digests (RFC 1321). Not for security: FLAC's stream header holds the MD5 of the samples,
// which decoders check the audio against.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellora {

// An MD5 digest built from bytes fed in order.
class Md5 {
 public:
  Md5();
  void update(const void* bytes, std::size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  std::array<uint8_t, 16> finish();

 private:
  void block(const uint8_t* p);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes fed
  uint8_t pending_[64];
  std::size_t pending_size_ = 0;
};

}  // namespace vellora
