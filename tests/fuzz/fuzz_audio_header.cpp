// Fuzzes the WAV/RF64/AIFF header probe over bytes in memory. The probe must never
// read past what it was given nor fail in any way but answering none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/audio/audio_header.h"

namespace {

// Bytes in memory; skipping past the end is allowed, reading there is not.
class MemorySource : public vellora::HeaderSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(void* into, std::size_t count) override {
    if (remaining() < count) return false;
    std::memcpy(into, data_ + offset_, count);
    offset_ += count;
    return true;
  }
  bool skip(uint64_t count) override {
    if (count > UINT64_MAX - offset_) return false;
    offset_ += count;
    return true;
  }
  uint64_t remaining() const override { return offset_ >= size_ ? 0 : size_ - offset_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  auto info = vellora::probe_audio_header(source);
  // A tiny AIFF rate may round to 0 Hz, but a duration, when known, is always a real,
  // non-negative number.
  if (info && info->duration && (std::isnan(*info->duration) || *info->duration < 0)) std::abort();
  return 0;
}
