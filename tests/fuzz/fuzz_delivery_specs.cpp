// Fuzzes the reader of the user's delivery spec file, which a user may edit by hand. A list that
// reads must write and read back to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/error.h"
#include "core/deliver/spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vellora::Spec> specs;
  try {
    nlohmann::json value = vellora::parse_json_refusing_duplicates(text);
    if (!value.is_array()) return 0;
    for (const auto& v : value) specs.push_back(vellora::read_spec(v));
  } catch (const vellora::Error&) {
    return 0;
  }
  std::vector<vellora::Spec> back;
  for (const auto& v : vellora::parse_json_refusing_duplicates(vellora::user_specs_text(specs))) {
    back.push_back(vellora::read_spec(v));
  }
  if (back != specs) std::abort();
  return 0;
}
