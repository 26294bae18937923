// Fuzzes serve mode's handling of a request body: the body read as the call's JSON arguments
// and checked by the argument readers against arguments of every kind, as the dispatcher
// does before any command runs. Every body is either taken or refused with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/dispatch/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vellora::ArgKind;
  using vellora::ArgSpec;
  static const std::vector<std::vector<ArgSpec>> commands = {
      {},
      {{"path", ArgKind::Text}},
      {{"query", ArgKind::Text}, {"daw", ArgKind::Text, true}, {"limit", ArgKind::Unsigned, true}},
      {{"id", ArgKind::Integer}, {"open", ArgKind::Boolean, true}},
      {{"paths", ArgKind::Texts}, {"args", ArgKind::TextObject, true}},
      {{"mode", ArgKind::Choice, false, {"copy", "moveUnshared"}}},
      {{"input", ArgKind::Record}, {"items", ArgKind::Records, true}},
  };
  auto payload = vellora::payload_from_body(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& specs : commands) {
    try {
      vellora::Args args("fuzz", payload ? &*payload : nullptr, specs);
      for (const auto& spec : specs) {
        if (!args.has(spec.key)) continue;
        if (spec.kind == ArgKind::Text) {
          if (args.text(spec.key).find('\0') != std::string::npos) std::abort();
        }
      }
    } catch (const vellora::ArgError& e) {
      if (std::string_view(e.what()).find("invalid args") != 0) std::abort();
    }
  }
  return 0;
}
