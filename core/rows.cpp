#include "core/rows.h"

#include "core/clock.h"
#include "core/json_out.h"

namespace vellora {
namespace {

// `text` as one JSON array with nothing but white space after it; none for anything else.
std::optional<nlohmann::ordered_json> parse_json_array(const std::string& text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  return value;
}

}  // namespace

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
  nlohmann::ordered_json out;
  out["id"] = row.id;
  out["path"] = row.path;
  out["kind"] = row.kind;
  return out;
}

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
  auto select = db.prepare("SELECT status, updated_at FROM inbox WHERE path = ?1");
  select.bind(1, path);
  if (!select.step()) return std::nullopt;
  return InboxStatus{select.column_text(0), select.column_int64(1)};
}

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

BackupRow backup_from_row(const Statement& row) {
  return BackupRow{row.column_text(0),  row.column_text(1),  row.column_int64(2),
                   row.column_int64(3), row.column_int64(4), row.column_optional_text(5)};
}

nlohmann::ordered_json to_json(const BackupRow& row) {
  nlohmann::ordered_json out;
  out["projectId"] = row.project_id;
  out["target"] = row.target;
  out["at"] = row.at;
  out["files"] = row.files;
  out["bytes"] = row.bytes;
  out["error"] = optional_json(row.error);
  return out;
}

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
