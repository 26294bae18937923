// Fuzzes the reading of Live's status file: whatever the script (or anything else that can write
// the file) leaves there, the strict reader returns a status or refuses it with an Error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/connect/ableton/ableton_match.h"
#include "core/connect/ableton/ableton_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    vellora::AbletonStatus status = vellora::parse_ableton_status(text);
    (void)vellora::live_status_signature(status);
    (void)vellora::track_name_counts(status.tracks);
  } catch (const vellora::Error&) {
    // Refused: the status counts as absent.
  }
  return 0;
}
