#include "core/base/json_duplicates.h"

#include <set>
#include <vector>

namespace vellora {

using nlohmann::json;

json parse_json_watching_duplicates(std::string_view text,
                                    const std::function<void(const DuplicateKey&)>& on_duplicate,
                                    bool allow_exceptions) {
  std::vector<std::set<std::string>> open;
  std::string member;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        if (depth == 1) member = name;
        if (!open.empty() && !open.back().insert(name).second)
          on_duplicate(DuplicateKey{depth, member, name});
        break;
      }
      default:
        break;
    }
    return true;
  };
  return json::parse(text, watch, allow_exceptions);
}

}  // namespace vellora
