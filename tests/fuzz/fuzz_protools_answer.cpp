// Fuzzes the reading of Pro Tools' answers: whatever the peer sends, the JSON text is read
// leniently (or refused when nested too deeply, or when it would take too much memory) and every
// look-up answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/connect/protools/protools_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    nlohmann::json value = vellora::protools::parse_answer_json(text);
    for (const char* key : {"session_id", "status", "task_id", "session_name", "errors"}) {
      (void)vellora::protools::string_member(value, key);
      (void)vellora::protools::member(value, key);
    }
    (void)vellora::protools::command_error_message(text);
  } catch (const vellora::Error&) {
    // refused for the memory it would take: an answer, not a fault
  }
  return 0;
}
