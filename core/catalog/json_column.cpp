#include "core/catalog/json_column.h"

namespace vellora {

std::optional<nlohmann::ordered_json> parse_json_array(const std::string& text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  return value;
}

}  // namespace vellora
