/*
 * Turns one JSON value into a Decision, given either as an object or as an array by position. Both
 * shapes go through the same field readers, so they accept the same values and report faults in
 * the same words. Fields are read in a fixed order and the first fault throws, so no half-filled
 * Decision reaches the caller.
 */
#include "core/organize/decision.h"

#include "core/base/error.h"

namespace vellora {

namespace {

using json = nlohmann::json;

// Written out by hand, so it must be kept in step with the names that action_from_name accepts.
constexpr const char* kVariants = "expected one of `adopt`, `move`, `extract`, `copy`, `leave`, `ignore`";

std::string kind_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      // dump adds the quotes and escapes itself, which is why no backquotes are put round it.
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string text_field(const json& v, const char* key) {
  if (!v.is_string()) throw Error("invalid type: " + kind_text(v) + ", expected a string for `" + key + "`");
  const auto& text = v.get_ref<const std::string&>();
  // Names become folder names and the id is compared as text; a NUL would cut either short.
  if (text.find('\0') != std::string::npos) throw Error("text holds a NUL character");
  return text;
}

OrganizeAction action_field(const json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (auto action = action_from_name(name)) return *action;
    throw Error("unknown variant `" + name + "`, " + kVariants);
  }
  // Accepts {"move": null} as well as "move". The size is tested before begin() is dereferenced,
  // so an empty object ends in the type error below, as does {"move": 1}.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    if (auto action = action_from_name(v.begin().key())) return *action;
    throw Error("unknown variant `" + v.begin().key() + "`, " + kVariants);
  }
  throw Error("invalid type: " + kind_text(v) + ", expected an action for `action`");
}

std::optional<std::string> template_field(const json& v) {
  // Null means no template, the same result as leaving the key out of an object.
  if (v.is_null()) return std::nullopt;
  return text_field(v, "templateId");
}

}  // namespace

Decision decision_from_json(const json& value) {
  Decision d;
  if (value.is_array()) {
    // The length is exact: an array can't omit the template and must hold null in its last place.
    if (value.size() != 5) {
      throw Error("invalid length " + std::to_string(value.size()) +
                  ", expected struct Decision with 5 elements");
    }
    d.id = text_field(value[0], "id");
    d.action = action_field(value[1]);
    d.name = text_field(value[2], "name");
    d.client = text_field(value[3], "client");
    d.template_id = template_field(value[4]);
    return d;
  }
  if (!value.is_object()) throw Error("invalid type: " + kind_text(value) + ", expected struct Decision");
  // Returns a reference into `value`, so nothing is copied. A key that is present but null passes
  // here and is then refused by its reader as a wrong type, not as missing.
  auto required = [&](const char* key) -> const json& {
    auto it = value.find(key);
    if (it == value.end()) throw Error(std::string("missing field `") + key + "`");
    return *it;
  };
  d.id = text_field(required("id"), "id");
  d.action = action_field(required("action"));
  d.name = text_field(required("name"), "name");
  d.client = text_field(required("client"), "client");
  if (auto it = value.find("templateId"); it != value.end()) d.template_id = template_field(*it);
  return d;
}

}  // namespace vellora
