/*
 * Reads stored deliveries into a form fit for display, groups them by client and changes their
 * status. Rows come from the deliveries table, have their file lists checked, and can then be
 * grouped and turned into JSON. Grouping relies on the newest-first order of its input and doesn't
 * sort within a group.
 */
#include "core/deliver/records.h"

#include <algorithm>

#include "core/base/error.h"
#include "core/deliver/results.h"

namespace vellora {

std::vector<Delivery> list_delivery_records(Connection& db, const std::optional<std::string>& project_id) {
  std::vector<Delivery> deliveries = list_deliveries(db, project_id);
  for (Delivery& d : deliveries) {
    // The stored list goes through the parser and back, so callers see only what it accepts; a
    // refused list costs the row its files, not its place.
    auto files = read_file_results(nlohmann::json(d.files));
    d.files = files ? to_json(*files) : nlohmann::ordered_json::array();
  }
  return deliveries;
}

std::vector<ClientDeliveries> group_by_client(std::vector<Delivery> deliveries) {
  std::vector<ClientDeliveries> groups;
  for (Delivery& d : deliveries) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const ClientDeliveries& g) { return g.client == d.client; });
    if (it == groups.end()) {
      groups.push_back({d.client, {}});
      // The insertion may have moved the vector's storage, so the iterator is taken again.
      it = groups.end() - 1;
    }
    it->deliveries.push_back(std::move(d));
  }
  // Each group got a delivery when it was made, so `front()` exists, and it is the newest given
  // newest-first input. Equal times keep the order of first appearance.
  std::stable_sort(groups.begin(), groups.end(), [](const ClientDeliveries& a, const ClientDeliveries& b) {
    return a.deliveries.front().created_at > b.deliveries.front().created_at;
  });
  return groups;
}

bool is_delivery_status(std::string_view status) {
  return status == "ready" || status == "sent" || status == "approved" || status == "changes";
}

void change_delivery_status(Connection& db, std::string_view id, std::string_view status,
                            const std::optional<std::string>& note, int64_t now) {
  // The status is checked before the table is touched, so an unknown one changes nothing.
  if (!is_delivery_status(status)) throw Error("Unknown status " + std::string(status));
  if (!set_delivery_status(db, id, status, note, now)) throw Error("No such delivery");
}

nlohmann::ordered_json to_json(const ClientDeliveries& group) {
  nlohmann::ordered_json out;
  out["client"] = group.client;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Delivery& d : group.deliveries) list.push_back(to_json(d));
  out["deliveries"] = std::move(list);
  return out;
}

}  // namespace vellora
