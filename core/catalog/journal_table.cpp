#include "core/catalog/journal_table.h"

#include "core/base/clock.h"
#include "core/base/json_out.h"
#include "core/catalog/json_column.h"

namespace vellora {

std::optional<JournalRecord> get_journal_entry(Connection& db, std::string_view id) {
  auto select = db.prepare("SELECT ops_json, undone FROM journal WHERE id = ?1");
  select.bind(1, id);
  if (!select.step()) return std::nullopt;
  return JournalRecord{select.column_text(0), select.column_int64(1) != 0};
}

JournalEntry journal_entry_from_row(const Statement& row) {
  JournalEntry entry;
  entry.id = row.column_text(0);
  entry.label = row.column_text(1);
  entry.created_at = row.column_text(2);
  auto ops = parse_json_array(row.column_text(3));
  entry.ops = ops ? ops->size() : 0;
  entry.undone = row.column_int64(4) != 0;
  return entry;
}

nlohmann::ordered_json to_json(const JournalEntry& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["label"] = entry.label;
  out["createdAt"] = entry.created_at;
  out["ops"] = entry.ops;
  out["undone"] = entry.undone;
  return out;
}

}  // namespace vellora
