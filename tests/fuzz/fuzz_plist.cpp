// Fuzzes the property-list reader (XML and binary): Logic and GarageBand bundles come from
// anywhere. Every look-up on whatever it reads must answer or say absent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/formats/plist.h"

namespace {

void walk(const vellora::PlistNode& node, int depth) {
  if (depth > 64) return;
  (void)node.is_dict();
  (void)node.number();
  (void)node.text();
  for (const char* key : {"", "SampleRate", "tracks", "Name"}) {
    if (auto child = node.get(key)) walk(*child, depth + 1);
  }
  if (auto items = node.items()) {
    for (const auto& item : *items) walk(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plist = vellora::Plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (plist) walk(plist->root(), 0);
  return 0;
}
