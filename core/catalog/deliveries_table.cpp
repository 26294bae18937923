#include "core/catalog/deliveries_table.h"

#include "core/base/clock.h"
#include "core/base/json_out.h"
#include "core/catalog/json_column.h"

namespace vellora {

std::vector<Delivery> list_deliveries(Connection& db, const std::optional<std::string>& project_id) {
  auto select = db.prepare(
      "SELECT id, project_id, project_name, client, spec, revision, created_at, folder, zip, sheet, "
      "files_json, "
      "problems, status, status_at, note\n"
      "             FROM deliveries WHERE (?1 IS NULL OR project_id = ?1) ORDER BY created_at DESC");
  select.bind(1, project_id);
  std::vector<Delivery> deliveries;
  while (select.step()) {
    Delivery d;
    d.id = select.column_text(0);
    d.project_id = select.column_text(1);
    d.project_name = select.column_text(2);
    d.client = select.column_text(3);
    d.spec = select.column_text(4);
    d.revision = select.column_uint32(5);
    d.created_at = select.column_int64(6);
    d.folder = select.column_text(7);
    d.zip = select.column_optional_text(8);
    d.sheet = select.column_text(9);
    d.files = parse_json_array(select.column_text(10)).value_or(nlohmann::ordered_json::array());
    d.problems = select.column_uint32(11);
    d.status = select.column_text(12);
    d.status_at = select.column_int64(13);
    d.note = select.column_text(14);
    deliveries.push_back(std::move(d));
  }
  return deliveries;
}

nlohmann::ordered_json to_json(const Delivery& d) {
  nlohmann::ordered_json out;
  out["id"] = d.id;
  out["projectId"] = d.project_id;
  out["projectName"] = d.project_name;
  out["client"] = d.client;
  out["spec"] = d.spec;
  out["revision"] = d.revision;
  out["createdAt"] = d.created_at;
  out["folder"] = d.folder;
  out["zip"] = optional_json(d.zip);
  out["sheet"] = d.sheet;
  out["files"] = d.files;
  out["problems"] = d.problems;
  out["status"] = d.status;
  out["statusAt"] = d.status_at;
  out["note"] = d.note;
  return out;
}

uint32_t next_delivery_revision(Connection& db, std::string_view project_id, std::string_view spec) {
  auto select = db.prepare("SELECT MAX(revision) FROM deliveries WHERE project_id = ?1 AND spec = ?2");
  select.bind(1, project_id);
  select.bind(2, spec);
  if (!select.step()) return 1;
  auto highest = select.column_optional_int64(0);
  return highest ? uint32_t(*highest + 1) : 1;
}

void insert_delivery(Connection& db, const Delivery& d, const std::string& files_json) {
  db.execute(
      "INSERT INTO deliveries (id, project_id, project_name, client, spec, revision, created_at, folder, "
      "zip, "
      "sheet, files_json, problems, status, status_at, note) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      d.id, d.project_id, d.project_name, d.client, d.spec, d.revision, d.created_at, d.folder, d.zip,
      d.sheet, files_json, d.problems, d.status, d.status_at, d.note);
}

bool set_delivery_status(Connection& db, std::string_view id, std::string_view status,
                         const std::optional<std::string>& note, int64_t now) {
  int64_t changed =
      note ? db.execute("UPDATE deliveries SET status = ?2, status_at = ?3, note = ?4 WHERE id = ?1", id,
                        status, now, *note)
           : db.execute("UPDATE deliveries SET status = ?2, status_at = ?3 WHERE id = ?1", id, status, now);
  return changed > 0;
}

bool delete_delivery(Connection& db, std::string_view id) {
  return db.execute("DELETE FROM deliveries WHERE id = ?1", id) > 0;
}

}  // namespace vellora
