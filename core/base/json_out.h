#pragma once
// Small pieces shared by the writers of JSON records.

#include <nlohmann/json.hpp>
#include <optional>

namespace vellora {

// The value as JSON, or null when it is absent.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace vellora
