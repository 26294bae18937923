#pragma once
// Typed catalogue operations on the tables that other subsystems own: roots, the inbox's
// filing state, the journal, backups and deliveries. Each takes the caller's connection,
// opens none and takes no lock; database and column errors come back unchanged.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vellora {

// One registered folder: "library" (where the user's projects live) or "index" (indexed only).
struct RootRow {
  int64_t id = 0;
  std::string path;
  std::string kind;
  bool operator==(const RootRow&) const = default;
};

// Registers `path` with `kind`; a folder already registered keeps its row and id and takes the
// new kind. The table refuses a kind other than "library" or "index".
RootRow insert_root(Connection& db, std::string_view path, std::string_view kind);
// Every root, ordered by kind ("index" before "library"), then by path in byte order.
std::vector<RootRow> list_root_rows(Connection& db);
// {"id", "path", "kind"}.
nlohmann::ordered_json to_json(const RootRow& row);

// The filing state of one inbox file.
struct InboxStatus {
  std::string status;      // "filed" or "ignored"
  int64_t updated_at = 0;  // whole Unix seconds of the last write
  bool operator==(const InboxStatus&) const = default;
};

// Records an inbox file as "filed" (with its project and new path) or "ignored" (with
// neither), replacing every column of an earlier row; stamped with the current time.
void upsert_inbox(Connection& db, std::string_view path, std::string_view status,
                  const std::optional<std::string>& project_id, const std::optional<std::string>& filed_to);
// The same with the stamp given, for callers that already hold the time.
void upsert_inbox(Connection& db, std::string_view path, std::string_view status,
                  const std::optional<std::string>& project_id, const std::optional<std::string>& filed_to,
                  int64_t updated_at);
// The file's status and stamp; none when the file has no row.
std::optional<InboxStatus> get_inbox_status(Connection& db, std::string_view path);

// One journal batch as the journal list shows it: its operations counted, not listed.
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
struct BackupRow {
  std::string project_id;
  std::string target;
  int64_t at = 0;  // whole Unix seconds
  int64_t files = 0;
  int64_t bytes = 0;
  std::optional<std::string> error;  // absent after a success
  bool operator==(const BackupRow&) const = default;
};

// Maps a row of columns project_id, target, at, files, bytes, error.
BackupRow backup_from_row(const Statement& row);
// {"projectId", "target", "at", "files", "bytes", "error"}.
nlohmann::ordered_json to_json(const BackupRow& row);

// One recorded delivery of one project to one delivery spec.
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

}  // namespace vellora
