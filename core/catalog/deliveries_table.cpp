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

}  // namespace vellora
