// Fuzzes the decoder of Audacity's binary project document and the summary built on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/parse/audacity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vellora::parse_audacity_document(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vellora::Error&) {
    // A refused document is a valid outcome.
  }
  return 0;
}
