#include "core/base/md5.h"

#include <algorithm>
#include <cstring>

namespace vellora {

namespace {

inline uint32_t rotl(uint32_t x, int s) {
  return (x << s) | (x >> (32 - s));
}

inline uint32_t load_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

Md5::Md5() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u} {}

void Md5::update(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  length_ += size;
  if (pending_size_ > 0) {
    std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    size -= take;
    if (pending_size_ < sizeof pending_) return;
    block(pending_);
    pending_size_ = 0;
  }
  for (; size >= 64; p += 64, size -= 64) block(p);
  std::memcpy(pending_, p, size);
  pending_size_ = size;
}

std::array<uint8_t, 16> Md5::finish() {
  const uint64_t bits = length_ * 8;
  uint8_t tail[72] = {0x80};
  std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i) tail[pad + i] = uint8_t(bits >> (8 * i));
  update(tail, pad + 8);
  std::array<uint8_t, 16> out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(state_[i] >> (8 * j));
  }
  return out;
}

// The 64 steps written out, so the compiler keeps every word in a register.
void Md5::block(const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le(p + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
#define VELLORA_MD5_STEP(f, a, b, c, d, k, t, s) a = b + rotl(a + (f) + x[k] + t, s)
#define F(b, c, d) (d ^ (b & (c ^ d)))
#define G(b, c, d) (c ^ (d & (b ^ c)))
#define H(b, c, d) (b ^ c ^ d)
#define I(b, c, d) (c ^ (b | ~d))
  VELLORA_MD5_STEP(F(b, c, d), a, b, c, d, 0, 0xd76aa478u, 7);
  VELLORA_MD5_STEP(F(a, b, c), d, a, b, c, 1, 0xe8c7b756u, 12);
  VELLORA_MD5_STEP(F(d, a, b), c, d, a, b, 2, 0x242070dbu, 17);
  VELLORA_MD5_STEP(F(c, d, a), b, c, d, a, 3, 0xc1bdceeeu, 22);
  VELLORA_MD5_STEP(F(b, c, d), a, b, c, d, 4, 0xf57c0fafu, 7);
  VELLORA_MD5_STEP(F(a, b, c), d, a, b, c, 5, 0x4787c62au, 12);
  VELLORA_MD5_STEP(F(d, a, b), c, d, a, b, 6, 0xa8304613u, 17);
  VELLORA_MD5_STEP(F(c, d, a), b, c, d, a, 7, 0xfd469501u, 22);
  VELLORA_MD5_STEP(F(b, c, d), a, b, c, d, 8, 0x698098d8u, 7);
  VELLORA_MD5_STEP(F(a, b, c), d, a, b, c, 9, 0x8b44f7afu, 12);
  VELLORA_MD5_STEP(F(d, a, b), c, d, a, b, 10, 0xffff5bb1u, 17);
  VELLORA_MD5_STEP(F(c, d, a), b, c, d, a, 11, 0x895cd7beu, 22);
  VELLORA_MD5_STEP(F(b, c, d), a, b, c, d, 12, 0x6b901122u, 7);
  VELLORA_MD5_STEP(F(a, b, c), d, a, b, c, 13, 0xfd987193u, 12);
  VELLORA_MD5_STEP(F(d, a, b), c, d, a, b, 14, 0xa679438eu, 17);
  VELLORA_MD5_STEP(F(c, d, a), b, c, d, a, 15, 0x49b40821u, 22);
  VELLORA_MD5_STEP(G(b, c, d), a, b, c, d, 1, 0xf61e2562u, 5);
  VELLORA_MD5_STEP(G(a, b, c), d, a, b, c, 6, 0xc040b340u, 9);
  VELLORA_MD5_STEP(G(d, a, b), c, d, a, b, 11, 0x265e5a51u, 14);
  VELLORA_MD5_STEP(G(c, d, a), b, c, d, a, 0, 0xe9b6c7aau, 20);
  VELLORA_MD5_STEP(G(b, c, d), a, b, c, d, 5, 0xd62f105du, 5);
  VELLORA_MD5_STEP(G(a, b, c), d, a, b, c, 10, 0x02441453u, 9);
  VELLORA_MD5_STEP(G(d, a, b), c, d, a, b, 15, 0xd8a1e681u, 14);
  VELLORA_MD5_STEP(G(c, d, a), b, c, d, a, 4, 0xe7d3fbc8u, 20);
  VELLORA_MD5_STEP(G(b, c, d), a, b, c, d, 9, 0x21e1cde6u, 5);
  VELLORA_MD5_STEP(G(a, b, c), d, a, b, c, 14, 0xc33707d6u, 9);
  VELLORA_MD5_STEP(G(d, a, b), c, d, a, b, 3, 0xf4d50d87u, 14);
  VELLORA_MD5_STEP(G(c, d, a), b, c, d, a, 8, 0x455a14edu, 20);
  VELLORA_MD5_STEP(G(b, c, d), a, b, c, d, 13, 0xa9e3e905u, 5);
  VELLORA_MD5_STEP(G(a, b, c), d, a, b, c, 2, 0xfcefa3f8u, 9);
  VELLORA_MD5_STEP(G(d, a, b), c, d, a, b, 7, 0x676f02d9u, 14);
  VELLORA_MD5_STEP(G(c, d, a), b, c, d, a, 12, 0x8d2a4c8au, 20);
  VELLORA_MD5_STEP(H(b, c, d), a, b, c, d, 5, 0xfffa3942u, 4);
  VELLORA_MD5_STEP(H(a, b, c), d, a, b, c, 8, 0x8771f681u, 11);
  VELLORA_MD5_STEP(H(d, a, b), c, d, a, b, 11, 0x6d9d6122u, 16);
  VELLORA_MD5_STEP(H(c, d, a), b, c, d, a, 14, 0xfde5380cu, 23);
  VELLORA_MD5_STEP(H(b, c, d), a, b, c, d, 1, 0xa4beea44u, 4);
  VELLORA_MD5_STEP(H(a, b, c), d, a, b, c, 4, 0x4bdecfa9u, 11);
  VELLORA_MD5_STEP(H(d, a, b), c, d, a, b, 7, 0xf6bb4b60u, 16);
  VELLORA_MD5_STEP(H(c, d, a), b, c, d, a, 10, 0xbebfbc70u, 23);
  VELLORA_MD5_STEP(H(b, c, d), a, b, c, d, 13, 0x289b7ec6u, 4);
  VELLORA_MD5_STEP(H(a, b, c), d, a, b, c, 0, 0xeaa127fau, 11);
  VELLORA_MD5_STEP(H(d, a, b), c, d, a, b, 3, 0xd4ef3085u, 16);
  VELLORA_MD5_STEP(H(c, d, a), b, c, d, a, 6, 0x04881d05u, 23);
  VELLORA_MD5_STEP(H(b, c, d), a, b, c, d, 9, 0xd9d4d039u, 4);
  VELLORA_MD5_STEP(H(a, b, c), d, a, b, c, 12, 0xe6db99e5u, 11);
  VELLORA_MD5_STEP(H(d, a, b), c, d, a, b, 15, 0x1fa27cf8u, 16);
  VELLORA_MD5_STEP(H(c, d, a), b, c, d, a, 2, 0xc4ac5665u, 23);
  VELLORA_MD5_STEP(I(b, c, d), a, b, c, d, 0, 0xf4292244u, 6);
  VELLORA_MD5_STEP(I(a, b, c), d, a, b, c, 7, 0x432aff97u, 10);
  VELLORA_MD5_STEP(I(d, a, b), c, d, a, b, 14, 0xab9423a7u, 15);
  VELLORA_MD5_STEP(I(c, d, a), b, c, d, a, 5, 0xfc93a039u, 21);
  VELLORA_MD5_STEP(I(b, c, d), a, b, c, d, 12, 0x655b59c3u, 6);
  VELLORA_MD5_STEP(I(a, b, c), d, a, b, c, 3, 0x8f0ccc92u, 10);
  VELLORA_MD5_STEP(I(d, a, b), c, d, a, b, 10, 0xffeff47du, 15);
  VELLORA_MD5_STEP(I(c, d, a), b, c, d, a, 1, 0x85845dd1u, 21);
  VELLORA_MD5_STEP(I(b, c, d), a, b, c, d, 8, 0x6fa87e4fu, 6);
  VELLORA_MD5_STEP(I(a, b, c), d, a, b, c, 15, 0xfe2ce6e0u, 10);
  VELLORA_MD5_STEP(I(d, a, b), c, d, a, b, 6, 0xa3014314u, 15);
  VELLORA_MD5_STEP(I(c, d, a), b, c, d, a, 13, 0x4e0811a1u, 21);
  VELLORA_MD5_STEP(I(b, c, d), a, b, c, d, 4, 0xf7537e82u, 6);
  VELLORA_MD5_STEP(I(a, b, c), d, a, b, c, 11, 0xbd3af235u, 10);
  VELLORA_MD5_STEP(I(d, a, b), c, d, a, b, 2, 0x2ad7d2bbu, 15);
  VELLORA_MD5_STEP(I(c, d, a), b, c, d, a, 9, 0xeb86d391u, 21);
#undef VELLORA_MD5_STEP
#undef F
#undef G
#undef H
#undef I
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

}  // namespace vellora
