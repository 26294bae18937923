// Fuzzes the FL Studio event walk. Inputs get a valid header so the walk itself is reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/parse/fl_studio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && data[0] == 'H') {
    // Half of the inputs: a header before the fuzzed events, with a fuzzed area length.
    std::string header = "FLhd" + std::string(8, '\0') + std::string(1, static_cast<char>(data[1])) + '\0' +
                         "FLdt" + bytes.substr(2, 4);
    header.resize(22, '\0');
    bytes = header + bytes.substr(std::min<size_t>(6, size));
  }
  try {
    vellora::parse_fl_project(bytes, "/nonexistent-folder");
  } catch (const vellora::Error&) {
  }
  return 0;
}
