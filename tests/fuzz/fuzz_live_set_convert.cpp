// Fuzzes the Live set reader of conversion both ways it reads: over a document already
// decompressed, and streamed from the same document saved as a set. Writes what it read both
// ways.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../support/gzip.h"
#include "convert_fuzz_util.h"
#include "core/convert/ableton_reader.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  try {
    vellora::XmlElement root = vellora::read_xml_tree(doc);
    vellora::fuzz::write_both(vellora::read_ableton_document(root, "/nonexistent-fuzz-folder"));
  } catch (const vellora::Error&) {
  }
  std::string set = vellora::test::gzip_bytes(doc);
  vellora::fuzz::InputFile file(reinterpret_cast<const uint8_t*>(set.data()), set.size());
  try {
    vellora::fuzz::write_both(vellora::read_ableton_set(file.path(), 8 << 20));
  } catch (const vellora::Error&) {
  }
  return 0;
}
