#pragma once
// Number readers shared by the session readers: values written in session files
// are read exactly, without locale and without surrounding white space.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellora {

// A decimal floating-point number: optional sign, digits, point, exponent, or the
// words inf/infinity and nan (any case). Anything else, white space included, fails.
std::optional<double> parse_f64(std::string_view text);

// Decimal digits with an optional leading "+", at most 4294967295.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace vellora
