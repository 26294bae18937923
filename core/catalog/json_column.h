#pragma once
// Reading JSON stored in a catalogue text column.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vellora {

// `text` as one JSON array with nothing but white space after it; none for anything else.
std::optional<nlohmann::ordered_json> parse_json_array(const std::string& text);

}  // namespace vellora
