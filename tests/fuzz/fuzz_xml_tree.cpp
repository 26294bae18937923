// Fuzzes the XML element tree and its queries: any input ends in a tree or an Error,
// never a crash, and every name, value and text in the tree is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/formats/xml_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  try {
    vellora::XmlElement root = vellora::read_xml_tree(doc);
    std::vector<const vellora::XmlElement*> all = root.find_descendants("a");
    all.push_back(&root);
    for (const vellora::XmlElement* element : all) {
      if (!vellora::is_valid_utf8(element->name) || !vellora::is_valid_utf8(element->text)) std::abort();
      for (const auto& [name, value] : element->attributes) {
        if (!vellora::is_valid_utf8(name) || !vellora::is_valid_utf8(value)) std::abort();
      }
      (void)element->value_at_path({"a", "b"});
      (void)element->attr_number("Value");
    }
  } catch (const vellora::Error&) {
  }
  return 0;
}
