#pragma once
// Reading JSON while watching for a key given twice in one object, which the plain reader
// settles silently by keeping the last value.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vellora {

// A key given again in the object that already holds it.
struct DuplicateKey {
  int depth;                  // 1 for a member of the top-level object, 2 inside one, ...
  const std::string& member;  // the top-level member it lies in (the key itself at depth 1)
  const std::string& key;
};

// Parses `text` as nlohmann's reader does, throwing its parse error or, with `allow_exceptions`
// false, answering a discarded value; `on_duplicate` is called for every key given twice in one
// object, and may throw to stop reading. The value read keeps the last of the two.
nlohmann::json parse_json_watching_duplicates(std::string_view text,
                                              const std::function<void(const DuplicateKey&)>& on_duplicate,
                                              bool allow_exceptions = true);

}  // namespace vellora
