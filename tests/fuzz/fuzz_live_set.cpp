// Fuzzes the gzip layer and the Live reader together, as a Live set is read from disk: the
// bytes are the .als file. It may refuse the file but never fail otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/base/error.h"
#include "core/parse/xml_sessions.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellora::fuzz::InputFile file(data, size);
  try {
    auto summary = vellora::parse_live_set(file.path(), "/nonexistent-fuzz-folder", 8 << 20);
    (void)summary;
  } catch (const vellora::Error&) {
  }
  return 0;
}
