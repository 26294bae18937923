#include "core/journal/journal_list.h"

namespace vellora {

std::vector<JournalEntry> list_journal(Connection& db, int64_t limit) {
  auto query = db.prepare(
      "SELECT id, label, created_at, ops_json, undone FROM journal ORDER BY created_at DESC LIMIT ?1");
  query.bind(1, limit);
  std::vector<JournalEntry> entries;
  while (query.step()) entries.push_back(journal_entry_from_row(query));
  return entries;
}

}  // namespace vellora
