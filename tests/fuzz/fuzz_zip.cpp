// Fuzzes the zip reader: archives (Studio Pro songs, Resolve exports) come from anywhere.
// It may refuse an archive but never fail otherwise, and never hands over more than its
// limits allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/formats/zip_reader.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellora::fuzz::InputFile file(data, size);
  vellora::ZipReadLimits limits;
  limits.member_bytes = 1 << 20;
  limits.total_bytes = 4 << 20;
  uint64_t total = 0;
  try {
    vellora::for_each_zip_member(file.path(), limits, [&](const std::string&, std::string_view content) {
      if (content.size() > limits.member_bytes) std::abort();
      total += content.size();
    });
  } catch (const std::exception&) {
  }
  if (total > limits.total_bytes) std::abort();
  return 0;
}
