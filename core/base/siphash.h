#pragma once

#include <cstdint>
#include <string_view>

namespace vellora {

// SipHash-1-3 with both keys zero. Stable names on disk (older history folders, organise
// candidate ids) are derived from it, so its output must never change.
uint64_t siphash13_zero_keys(std::string_view bytes);

}  // namespace vellora
