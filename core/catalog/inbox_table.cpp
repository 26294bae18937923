#include "core/catalog/inbox_table.h"

#include "core/base/clock.h"
#include "core/base/json_out.h"

namespace vellora {

void upsert_inbox(Connection& db, std::string_view path, std::string_view status,
                  const std::optional<std::string>& project_id, const std::optional<std::string>& filed_to) {
  upsert_inbox(db, path, status, project_id, filed_to, unix_now());
}

void upsert_inbox(Connection& db, std::string_view path, std::string_view status,
                  const std::optional<std::string>& project_id, const std::optional<std::string>& filed_to,
                  int64_t updated_at) {
  db.execute(
      "INSERT INTO inbox(path, status, project_id, filed_to, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "             ON CONFLICT(path) DO UPDATE SET status = excluded.status, project_id = "
      "excluded.project_id,\n"
      "               filed_to = excluded.filed_to, updated_at = excluded.updated_at",
      path, status, project_id, filed_to, updated_at);
}

std::optional<InboxStatus> get_inbox_status(Connection& db, std::string_view path) {
  // The inbox listing asks once per file.
  auto select = db.cached("SELECT status, updated_at, filed_to FROM inbox WHERE path = ?1");
  select->bind(1, path);
  if (!select->step()) return std::nullopt;
  std::optional<std::string> filed_to;
  if (!select->is_null(2)) filed_to = select->column_text(2);
  return InboxStatus{select->column_text(0), select->column_int64(1), std::move(filed_to)};
}

}  // namespace vellora
