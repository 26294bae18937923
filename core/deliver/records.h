#pragma once
// Delivery records as the front end reads them: listed, grouped by client, their status moved.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"
#include "core/catalog/deliveries_table.h"

namespace vellora {

// One client's deliveries, newest first.
struct ClientDeliveries {
  std::string client;
  std::vector<Delivery> deliveries;
};

// The deliveries of a project (or of all), newest first; a row whose stored file list breaks
// the file record's rules is listed with no files.
std::vector<Delivery> list_delivery_records(Connection& db, const std::optional<std::string>& project_id);

// Groups deliveries (newest first) by their exact client text; the group with the newest
// delivery comes first.
std::vector<ClientDeliveries> group_by_client(std::vector<Delivery> deliveries);

// Whether `status` is one of "ready", "sent", "approved", "changes".
bool is_delivery_status(std::string_view status);

// Moves a delivery to `status` (keeping the note when `note` is none). Errors: "Unknown status
// <status>", "No such delivery".
void change_delivery_status(Connection& db, std::string_view id, std::string_view status,
                            const std::optional<std::string>& note, int64_t now);

nlohmann::ordered_json to_json(const ClientDeliveries& group);

}  // namespace vellora
