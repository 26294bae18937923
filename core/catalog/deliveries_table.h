#pragma once
// The deliveries table: each recorded delivery of a project. Operations take the caller's connection, open
// none and take no lock; database and column errors come back unchanged.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

struct Delivery {
  std::string id;
  std::string project_id;
  std::string project_name;
  std::string client;
  std::string spec;
  uint32_t revision = 0;
  int64_t created_at = 0;  // whole Unix seconds
  std::string folder;
  std::optional<std::string> zip;
  std::string sheet;
  // The delivered files: the JSON array stored in `files_json`, one object per file with its
  // keys in the order the delivery run wrote them; an empty array when the text is not an array.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  uint32_t problems = 0;
  std::string status;  // "ready", "sent", "approved" or "changes"
  int64_t status_at = 0;
  std::string note;
};

// The deliveries of one project, or of every project when `project_id` is none, newest
// first. A row that cannot be read fails the whole list.
std::vector<Delivery> list_deliveries(Connection& db, const std::optional<std::string>& project_id);
// Keys in field order: id, projectId, projectName, client, spec, revision, createdAt, folder,
// zip, sheet, files, problems, status, statusAt, note.
nlohmann::ordered_json to_json(const Delivery& delivery);

// The revision a new delivery of `spec` (its name) for the project gets: one above the highest.
uint32_t next_delivery_revision(Connection& db, std::string_view project_id, std::string_view spec);
// Inserts the row; `files_json` is the compact text of `delivery.files`.
void insert_delivery(Connection& db, const Delivery& delivery, const std::string& files_json);
// Sets the status (and the note when given) and the status time; false when no row has `id`.
bool set_delivery_status(Connection& db, std::string_view id, std::string_view status,
                         const std::optional<std::string>& note, int64_t now);
// Removes the row; false when there was none. Files on disk are not touched.
bool delete_delivery(Connection& db, std::string_view id);

}  // namespace vellora
