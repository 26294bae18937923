#include "core/catalog/roots_table.h"

#include "core/base/clock.h"
#include "core/base/json_out.h"
#include "core/base/text.h"

namespace vellora {

RootRow insert_root(Connection& db, std::string_view path, std::string_view kind) {
  db.execute(
      "INSERT INTO roots(path, kind) VALUES (?1, ?2) ON CONFLICT(path) DO UPDATE SET kind = excluded.kind",
      path, kind);
  auto select = db.prepare("SELECT id FROM roots WHERE path = ?1");
  select.bind(1, path);
  if (!select.step()) throw Error("Query returned no rows");
  return RootRow{select.column_int64(0), std::string(path), std::string(kind)};
}

std::vector<RootRow> list_root_rows(Connection& db) {
  auto select = db.prepare("SELECT id, path, kind FROM roots ORDER BY kind, path");
  std::vector<RootRow> rows;
  while (select.step())
    rows.push_back({select.column_int64(0), select.column_text(1), select.column_text(2)});
  return rows;
}

nlohmann::ordered_json to_json(const RootRow& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = row.id;
  out["path"] = to_valid_utf8(row.path);
  out["kind"] = row.kind;
  return out;
}

}  // namespace vellora
