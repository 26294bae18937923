#pragma once
// Small pieces shared by the writers of JSON records.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vellora {

// The value as JSON, or null when it is absent.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// How a reader's type message names a value it did not expect: "null", "integer `3`",
// "string \"x\"", "sequence", "map".
template <typename Json>
std::string unexpected_json_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

}  // namespace vellora
