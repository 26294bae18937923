// Fuzzes the XML tokenizer, the attribute decoder and the three XML session readers
// over the same document: malformed input must end in an Error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/formats/xml.h"
#include "core/parse/xml_sessions.h"

namespace {

// Looks up a few attributes of every tag and checks what the decoder returns.
struct Prober {
  std::size_t tags = 0;
  void start(const vellora::XmlTag& tag, const vellora::XmlElementStack& stack) {
    if (stack.size() >= vellora::kMaxXmlDepth) std::abort();
    ++tags;
    for (const char* name : {"Value", "name", "a"}) {
      auto value = vellora::xml_attribute(tag, name);
      if (value && !vellora::is_valid_utf8(*value)) std::abort();
    }
  }
  void end(std::string_view name, const vellora::XmlElementStack& stack) {
    if (stack.parent() != name) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  Prober prober;
  try {
    vellora::walk_xml(doc, prober);
  } catch (const vellora::Error&) {
  }
  const std::filesystem::path folder = "/nonexistent-fuzz-folder";
  try {
    vellora::parse_ardour_session(doc, folder);
  } catch (const vellora::Error&) {
  }
  try {
    vellora::parse_live_set_xml(doc, folder);
  } catch (const vellora::Error&) {
  }
  try {
    vellora::parse_audition_session(doc, folder);
  } catch (const vellora::Error&) {
  }
  return 0;
}
