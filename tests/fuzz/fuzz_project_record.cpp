// Fuzzes the project record reader: records travel with project folders from other
// machines. A record that reads must write and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/error.h"
#include "core/records/project_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    vellora::ProjectMeta meta = vellora::parse_project_meta(text);
    if (vellora::parse_project_meta(vellora::project_meta_compact(meta)) != meta) std::abort();
    if (vellora::parse_project_meta(vellora::project_meta_pretty(meta)) != meta) std::abort();
  } catch (const vellora::Error&) {
  }
  return 0;
}
