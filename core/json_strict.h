#pragma once
// A JSON reader for records that must be read exactly: a key given twice in one
// object is refused (the DOM parser would silently keep the last one), nothing but
// white space may follow the value, and nesting is bounded.

#include <nlohmann/json.hpp>
#include <string_view>

namespace vellora {

// Limits of one strict read.
struct StrictJsonOptions {
  // Deepest nesting of arrays and objects accepted.
  size_t max_depth = 64;
};

// Parses `text` as one JSON value. Throws Error with a message that names the
// fault and the line and column where reading stopped, such as
// "duplicate field `id` at line 3 column 8" or "trailing characters at line 5 column 1".
// A byte-order mark is refused like any other stray character.
nlohmann::ordered_json parse_strict_json(std::string_view text, const StrictJsonOptions& options = {});

// Short name of the JSON type of `value` for messages ("null", "a string", "an integer" ...).
const char* json_type_words(const nlohmann::ordered_json& value);

}  // namespace vellora
