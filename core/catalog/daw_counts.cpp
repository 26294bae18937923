#include "core/catalog/daw_counts.h"

#include <algorithm>

#include "core/daw/daw.h"

namespace vellora {

std::map<std::string, uint32_t> session_counts_by_daw(Connection& db) {
  auto statement = db.prepare("SELECT daw, COUNT(*) FROM sessions GROUP BY daw");
  std::map<std::string, uint32_t> counts;
  while (statement.step()) counts[statement.column_text(0)] = statement.column_uint32(1);
  return counts;
}

nlohmann::ordered_json daw_catalog_json(const std::map<std::string, uint32_t>& counts,
                                        const std::vector<std::string>& running) {
  auto out = nlohmann::ordered_json::array();
  for (const DawInfo& info : all_daws()) {
    std::string key(info.key);
    auto count = counts.find(key);
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["info"] = daw_info_json(info);
    entry["running"] = std::find(running.begin(), running.end(), key) != running.end();
    entry["sessions"] = count == counts.end() ? 0u : count->second;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vellora
