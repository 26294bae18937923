// Fuzzes the REAPER reader of conversion and writes what it read both ways.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert_fuzz_util.h"
#include "core/convert/reaper_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vellora::fuzz::write_both(vellora::read_reaper_project(text, "/nonexistent-fuzz-folder"));
  return 0;
}
