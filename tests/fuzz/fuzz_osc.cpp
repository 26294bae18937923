// Fuzzes the OSC decoder: any local process can send a datagram to the port Ardour's replies
// come from, so every datagram must decode or fail with a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/connect/ardour/osc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    for (const auto& message :
         vellora::osc::osc_decode(std::string_view(reinterpret_cast<const char*>(data), size))) {
      (void)message.address.size();
      (void)message.args.size();
    }
  } catch (const vellora::Error&) {
    // Refused datagrams are the decoder working.
  }
  return 0;
}
