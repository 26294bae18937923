#pragma once
// The journal table: one row per batch of file operations. Operations take the caller's connection, open none
// and take no lock; database and column errors come back unchanged.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

struct JournalEntry {
  std::string id;
  std::string label;
  std::string created_at;  // RFC 3339
  uint64_t ops = 0;
  bool undone = false;
  bool operator==(const JournalEntry&) const = default;
};

// What undo and start-up recovery read of one batch.
struct JournalRecord {
  std::string ops_json;
  bool undone = false;  // the column is not 0
  bool operator==(const JournalRecord&) const = default;
};

// The batch's operations text and undone flag; none when there is no such batch.
std::optional<JournalRecord> get_journal_entry(Connection& db, std::string_view id);
// Maps a row of columns id, label, created_at, ops_json, undone; operations text that is not a
// JSON array counts as 0 operations.
JournalEntry journal_entry_from_row(const Statement& row);
// {"id", "label", "createdAt", "ops", "undone"}.
nlohmann::ordered_json to_json(const JournalEntry& entry);

// The last backup of one project to one target.

}  // namespace vellora
