#include "app/dispatch/args.h"

#include <limits>

#include "core/base/json_out.h"

namespace vellora {
namespace {

using nlohmann::json;

std::string expected_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "a string";
    case ArgKind::Integer:
      return "i64";
    case ArgKind::Unsigned:
      return "u32";
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::Texts:
    case ArgKind::Records:
    case ArgKind::Items:
      return "a sequence";
    case ArgKind::TextObject:
    case ArgKind::Record:
      return "a map";
    case ArgKind::Choice:
      return "a string";
  }
  return "a value";
}

std::string variants_text(const ArgSpec& spec) {
  std::string text;
  size_t i = 0, n = spec.choices.size();
  for (auto c : spec.choices) {
    if (i > 0) text += (i + 1 == n) ? (n == 2 ? " or " : ", or ") : ", ";
    text += "`";
    text += c;
    text += "`";
    ++i;
  }
  return text;
}

// Every text argument ends up as a path, a key, a name or stored text; a NUL byte in it
// would cut the text short wherever it reaches the operating system or a C library, so the
// call would act on another path than the one checked.
constexpr const char* kNulText = "text holds a NUL character";

bool holds_nul(const json& v) {
  return v.is_string() && v.get_ref<const std::string&>().find('\0') != std::string::npos;
}

// The fault of `v` for `spec`, or an empty text when it fits.
std::string check(const ArgSpec& spec, const json& v) {
  auto mismatch = [&] { return mismatch_text(v, expected_text(spec.kind)); };
  switch (spec.kind) {
    case ArgKind::Text:
      if (holds_nul(v)) return kNulText;
      return v.is_string() ? "" : mismatch();
    case ArgKind::Integer:
      // The reader keeps non-negative integers unsigned and negative ones signed.
      if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return "";
        return "invalid value: integer `" + v.dump() + "`, expected i64";
      }
      return v.is_number_integer() ? "" : mismatch();
    case ArgKind::Unsigned:
      if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) return "";
      if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected u32";
      return mismatch();
    case ArgKind::Boolean:
      return v.is_boolean() ? "" : mismatch();
    case ArgKind::Texts:
      if (!v.is_array()) return mismatch();
      for (const auto& item : v) {
        if (!item.is_string()) return mismatch_text(item, "a string");
        if (holds_nul(item)) return kNulText;
      }
      return "";
    case ArgKind::TextObject:
      if (!v.is_object()) return mismatch();
      for (const auto& [name, item] : v.items()) {
        if (!item.is_string()) return mismatch_text(item, "a string");
        if (holds_nul(item) || name.find('\0') != std::string::npos) return kNulText;
      }
      return "";
    case ArgKind::Choice:
      if (!v.is_string()) return mismatch();
      for (auto c : spec.choices) {
        if (v.get_ref<const std::string&>() == c) return "";
      }
      return "unknown variant `" + v.get<std::string>() + "`, expected " + variants_text(spec);
    case ArgKind::Record:
      return v.is_object() ? "" : mismatch();
    case ArgKind::Records:
      if (!v.is_array()) return mismatch();
      for (const auto& item : v) {
        if (!item.is_object()) return mismatch_text(item, "a map");
      }
      return "";
    case ArgKind::Items:
      return v.is_array() ? "" : mismatch();
  }
  return "";
}

}  // namespace

std::optional<nlohmann::json> payload_from_body(std::string_view body) {
  if (body.empty()) return json::object();
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string mismatch_text(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + unexpected_json_text(value) + ", expected " + std::string(expected);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view description) {
  std::string text = "invalid args `";
  text.append(key);
  text += "` for command `";
  text.append(command);
  text += "`: ";
  text.append(description);
  return text;
}

Args::Args(std::string_view command, const nlohmann::json* payload, const std::vector<ArgSpec>& specs)
    : command_(command) {
  // A command without arguments still refuses a call whose arguments don't read as JSON, as
  // every other command does.
  if (payload == nullptr && specs.empty()) {
    throw ArgError("invalid args for command `" + command_ + "`: command " + command_ +
                   " expected its arguments as JSON but the IPC call used a bytes payload");
  }
  for (const auto& spec : specs) {
    std::string key(spec.key);
    if (payload == nullptr) {
      throw invalid(key, "command " + command_ + " expected a value for key " + key +
                             " but the IPC call used a bytes payload");
    }
    const json* v = nullptr;
    if (payload->is_object()) {
      auto it = payload->find(key);
      if (it != payload->end()) v = &*it;
    }
    if (v == nullptr || v->is_null()) {
      if (spec.optional) continue;
      if (v == nullptr) throw invalid(key, "command " + command_ + " missing required key " + key);
    }
    std::string fault = check(spec, *v);
    if (!fault.empty()) throw invalid(key, fault);
    values_.emplace(std::move(key), *v);
  }
}

ArgError Args::invalid(std::string_view key, std::string_view description) const {
  return ArgError(invalid_args_text(command_, key, description));
}

bool Args::has(std::string_view key) const {
  return values_.find(key) != values_.end();
}

const nlohmann::json& Args::value(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    throw std::logic_error("command " + command_ + " has no argument " + std::string(key));
  }
  return it->second;
}

std::string Args::text(std::string_view key) const {
  return value(key).get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}

int64_t Args::integer(std::string_view key) const {
  return value(key).get<int64_t>();
}

uint32_t Args::unsigned_integer(std::string_view key) const {
  return static_cast<uint32_t>(value(key).get<uint64_t>());
}

std::optional<uint32_t> Args::optional_unsigned(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return unsigned_integer(key);
}

bool Args::boolean(std::string_view key) const {
  return value(key).get<bool>();
}

std::optional<bool> Args::optional_boolean(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> Args::optional_texts(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return texts(key);
}

std::map<std::string, std::string> Args::text_object(std::string_view key) const {
  return value(key).get<std::map<std::string, std::string>>();
}

const nlohmann::json& Args::record(std::string_view key) const {
  return value(key);
}

}  // namespace vellora
