// Fuzzes the Live set reader of conversion over a document already decompressed, and
// writes what it read both ways.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert_fuzz_util.h"
#include "core/convert/ableton_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  try {
    vellora::XmlElement root = vellora::read_xml_tree(doc);
    vellora::fuzz::write_both(vellora::read_ableton_document(root, "/nonexistent-fuzz-folder"));
  } catch (const vellora::Error&) {
  }
  return 0;
}
