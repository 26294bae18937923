#pragma once
// One organise decision as the front end sends it, and its reader.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/organize/candidate.h"

namespace vellora {

// What the user chose for one candidate.
struct Decision {
  std::string id;  // the candidate's id
  OrganizeAction action = OrganizeAction::leave;
  std::string name;    // may be blank: the candidate's name is used
  std::string client;  // may be blank: "Unsorted" is used
  std::optional<std::string> template_id;
};

// Reads a decision given as an object (unknown keys ignored) or as an array of the five values
// in field order. The action is its name, or an object with the name as its only key and null
// as its value. Throws Error describing the first fault, such as "missing field `client`".
Decision decision_from_json(const nlohmann::json& value);

}  // namespace vellora
