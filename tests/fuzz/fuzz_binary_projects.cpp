// Fuzzes the Cubase and Bitwig readers as they run on a project file: the whole file read,
// then scanned for media names and embedded folders. Neither may fail on any bytes, and
// finishing their summaries is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/parse/string_scan.h"
#include "core/parse/summary.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellora::fuzz::InputFile file(data, size);
  auto cubase = vellora::parse_cubase_project(file.path());
  auto bitwig = vellora::parse_bitwig_project(file.path());
  // The dispatch finishes these readers' summaries; finishing twice changes nothing.
  for (auto& summary : {cubase, bitwig}) {
    auto finished = vellora::finish_parsed_session(summary);
    if (vellora::finish_parsed_session(finished) != finished) std::abort();
  }
  return 0;
}
