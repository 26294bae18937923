#include "core/catalog/sessions.h"

#include <fmt/format.h>

#include <array>

#include "core/base/json_out.h"
#include "core/base/text.h"
#include "core/catalog/search_index.h"

namespace vellora {
namespace {

using Json = nlohmann::ordered_json;

// Where each field's column sits in a result, found by name once per statement.
struct SessionColumns {
  static constexpr std::array<const char*, 10> kNames = {
      "path", "daw", "name", "base_name", "version", "dir", "size", "modified", "project_id", "unit_folder"};
  std::array<int, 10> index{};

  explicit SessionColumns(const Statement& statement) {
    index.fill(-1);
    int count = statement.column_count();
    for (int column = 0; column < count; ++column) {
      std::string name = statement.column_name(column);
      for (size_t field = 0; field < kNames.size(); ++field) {
        // The first column of a name wins, as a lookup by name does.
        if (index[field] < 0 && name == kNames[field]) index[field] = column;
      }
    }
    for (size_t field = 0; field < kNames.size(); ++field) {
      if (index[field] < 0) throw Error(fmt::format("Invalid column name: {}", kNames[field]));
    }
  }

  SessionRow read(const Statement& s) const {
    SessionRow row;
    row.path = s.column_text(index[0]);
    row.daw = s.column_text(index[1]);
    row.name = s.column_text(index[2]);
    row.base_name = s.column_text(index[3]);
    if (!s.is_null(index[4])) row.version = s.column_uint32(index[4]);
    row.dir = s.column_text(index[5]);
    row.size = static_cast<uint64_t>(s.column_int64(index[6]));
    row.modified = s.column_int64(index[7]);
    row.project_id = s.column_optional_text(index[8]);
    row.unit_folder = s.column_optional_text(index[9]);
    return row;
  }
};

std::optional<SessionRow> first_row(Statement& statement) {
  if (!statement.step()) return std::nullopt;
  return SessionColumns(statement).read(statement);
}

}  // namespace

Json session_json(const SessionRow& row) {
  Json out = Json::object();
  out["path"] = row.path;
  out["daw"] = row.daw;
  out["name"] = row.name;
  out["baseName"] = row.base_name;
  out["version"] = optional_json(row.version);
  out["dir"] = row.dir;
  out["size"] = row.size;
  out["modified"] = row.modified;
  out["projectId"] = optional_json(row.project_id);
  out["unitFolder"] = optional_json(row.unit_folder);
  return out;
}

void write_json(JsonWriter& w, const SessionRow& row) {
  w.begin_object();
  w.member("path", row.path);
  w.member("daw", row.daw);
  w.member("name", row.name);
  w.member("baseName", row.base_name);
  w.member("version", row.version);
  w.member("dir", row.dir);
  w.member("size", row.size);
  w.member("modified", row.modified);
  w.member("projectId", row.project_id);
  w.member("unitFolder", row.unit_folder);
  w.end_object();
}

SessionRow session_from_row(const Statement& statement) {
  return SessionColumns(statement).read(statement);
}

std::vector<SessionRow> collect_session_rows(Statement& statement) {
  std::vector<SessionRow> rows;
  std::optional<SessionColumns> columns;
  while (statement.step()) {
    if (!columns) columns.emplace(statement);
    rows.push_back(columns->read(statement));
  }
  return rows;
}

void each_session_row(Statement& statement, const std::function<void(SessionRow&&)>& take) {
  std::optional<SessionColumns> columns;
  while (statement.step()) {
    if (!columns) columns.emplace(statement);
    take(columns->read(statement));
  }
}

namespace {

constexpr const char* kUpsertColumns =
    "INSERT INTO sessions(path, daw, name, base_name, version, dir, size, modified, project_id, "
    "unit_folder, seen)\nVALUES ";
constexpr const char* kUpsertConflict =
    "\nON CONFLICT(path) DO UPDATE SET daw = excluded.daw, name = excluded.name, base_name = "
    "excluded.base_name,\n"
    "version = excluded.version, dir = excluded.dir, size = excluded.size, modified = excluded.modified,\n"
    "project_id = excluded.project_id, unit_folder = excluded.unit_folder, seen = excluded.seen";
constexpr int kUpsertFields = 11;
// Rows per statement of `upsert_sessions`: each statement run costs about as much as a few rows,
// so a scan's rows go in groups; SQLite allows far more parameters than this needs.
constexpr size_t kUpsertGroup = 32;

std::string upsert_sql(size_t rows) {
  std::string sql = kUpsertColumns;
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += '(';
    for (int f = 1; f <= kUpsertFields; ++f) {
      if (f > 1) sql += ", ";
      sql += '?' + std::to_string(r * kUpsertFields + f);
    }
    sql += ')';
  }
  return sql + kUpsertConflict;
}

void bind_session(Statement& statement, int first, const SessionRow& row, int64_t seen) {
  statement.bind(first, row.path);
  statement.bind(first + 1, row.daw);
  statement.bind(first + 2, row.name);
  statement.bind(first + 3, row.base_name);
  statement.bind(first + 4, row.version);
  statement.bind(first + 5, row.dir);
  statement.bind(first + 6, static_cast<int64_t>(row.size));
  statement.bind(first + 7, row.modified);
  statement.bind(first + 8, row.project_id);
  statement.bind(first + 9, row.unit_folder);
  statement.bind(first + 10, seen);
}

}  // namespace

void upsert_session(Connection& db, const SessionRow& row, int64_t seen) {
  // Run once per session file a scan finds, so the statement is kept prepared.
  static const std::string sql = upsert_sql(1);
  auto statement = db.cached(sql);
  bind_session(*statement, 1, row, seen);
  statement->run();
}

void upsert_sessions(Connection& db, const std::vector<SessionRow>& rows, int64_t seen) {
  static const std::string group_sql = upsert_sql(kUpsertGroup);
  size_t at = 0;
  for (; at + kUpsertGroup <= rows.size(); at += kUpsertGroup) {
    auto statement = db.cached(group_sql);
    for (size_t r = 0; r < kUpsertGroup; ++r) {
      bind_session(*statement, static_cast<int>(r * kUpsertFields + 1), rows[at + r], seen);
    }
    statement->run();
  }
  for (; at < rows.size(); ++at) upsert_session(db, rows[at], seen);
}

void delete_session(Connection& db, std::string_view path) {
  db.execute("DELETE FROM sessions WHERE path = ?1", path);
  db.execute("DELETE FROM parse_cache WHERE path = ?1", path);
}

std::optional<SessionRow> get_session(Connection& db, std::string_view path) {
  auto statement = db.prepare("SELECT * FROM sessions WHERE path = ?1");
  statement.bind_all(path);
  return first_row(statement);
}

std::vector<SessionRow> sessions_in_dir(Connection& db, std::string_view dir) {
  auto statement = db.prepare("SELECT * FROM sessions WHERE dir = ?1 ORDER BY modified DESC");
  statement.bind_all(dir);
  return collect_session_rows(statement);
}

std::vector<SessionRow> sessions_of_daw(Connection& db, std::string_view daw) {
  auto statement = db.prepare("SELECT * FROM sessions WHERE daw = ?1");
  statement.bind_all(daw);
  return collect_session_rows(statement);
}

std::optional<SessionRow> latest_session_of_daw(Connection& db, std::string_view daw, int64_t since) {
  auto statement =
      db.prepare("SELECT * FROM sessions WHERE daw = ?1 AND modified >= ?2 ORDER BY modified DESC LIMIT 1");
  statement.bind_all(daw, since);
  return first_row(statement);
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

namespace {

constexpr const char* kSearchMatch =
    "s.name LIKE ?1 ESCAPE '\\' OR s.dir LIKE ?1 ESCAPE '\\' OR p.meta_json LIKE ?1 ESCAPE '\\'";
// The session's own name or folder matches, not only its project's record (whose stage names
// hold "mix", "master" …): such sessions are listed first.
constexpr const char* kOwnMatch = "(s.name LIKE ?1 ESCAPE '\\' OR s.dir LIKE ?1 ESCAPE '\\')";
// Ties of `modified` keep the order of the modified index, which lists equal times by rowid.
constexpr const char* kSearchTail =
    "AND (?2 IS NULL OR s.daw = ?2)\n"
    "ORDER BY s.modified DESC, s.rowid LIMIT ?3";

// What the substring index names for ?1, and every row written since it was brought up to
// date: entries of the index by their own row numbers (0), sessions by theirs (1). Both sides
// may repeat a row. Only the index's row numbers are read, so counting stays cheap.
constexpr const char* kSearchCandidates =
    "SELECT rowid, 0 FROM session_search WHERE session_search MATCH ?1\n"
    "UNION ALL SELECT s.rowid, 1 FROM project_search f JOIN sessions s ON s.project_id = f.id\n"
    "  WHERE f.project_search MATCH ?1\n"
    "UNION ALL SELECT s.rowid, 1 FROM search_pending w CROSS JOIN sessions s ON s.path = w.key\n"
    "  WHERE w.kind = 's'\n"
    "UNION ALL SELECT s.rowid, 1 FROM search_pending w JOIN sessions s ON s.project_id = w.key\n"
    "  WHERE w.kind = 'p'";

// The candidates' sessions: index entries are taken to their sessions by path (an entry whose
// session went away finds none), and UNION removes repeats.
constexpr const char* kCandidateRows =
    "WITH c(id) AS (SELECT value FROM json_each(?5)\n"
    "  UNION SELECT s.rowid FROM json_each(?4) e CROSS JOIN session_search f ON f.rowid = e.value\n"
    "  CROSS JOIN sessions s ON s.path = f.path)\n"
    "SELECT s.* FROM c CROSS JOIN sessions s ON s.rowid = c.id\n"
    "LEFT JOIN projects p ON p.id = s.project_id\n";

// Above this many candidates the rows that match are many, and walking the sessions newest
// first finds a page of them sooner than checking every candidate.
constexpr size_t kMaxCandidates = 2000;

std::string like_pattern(std::string_view text) {
  // Appending rather than "%" + ... avoids a false -Wrestrict warning of GCC 12.
  return std::string("%").append(escape_like(trim(text))).append("%");
}

}  // namespace

std::vector<SessionRow> search_sessions_plain(Connection& db, std::string_view text,
                                              const std::optional<std::string>& daw, uint32_t limit) {
  if (trim(text).empty()) {
    static const std::string every = std::string("SELECT s.* FROM sessions s WHERE ?1 = '%%' ") + kSearchTail;
    auto statement = db.cached(every);
    statement->bind_all(like_pattern(text), daw, static_cast<int64_t>(limit));
    return collect_session_rows(*statement);
  }
  // Two walks of the modified index, each stopping at the limit: the sessions that match by
  // their own name or folder, then those that match only through their project.
  static const std::string own = std::string(
                                     "SELECT s.* FROM sessions s\n"
                                     "WHERE ") +
                                 kOwnMatch + "\n" + kSearchTail;
  static const std::string project_only =
      std::string(
          "SELECT s.* FROM sessions s JOIN projects p ON p.id = s.project_id\n"
          "WHERE NOT ") +
      kOwnMatch + " AND p.meta_json LIKE ?1 ESCAPE '\\'\n" + kSearchTail;
  std::string pattern = like_pattern(text);
  auto first = db.cached(own);
  first->bind_all(pattern, daw, static_cast<int64_t>(limit));
  std::vector<SessionRow> rows = collect_session_rows(*first);
  if (rows.size() >= limit) return rows;
  auto second = db.cached(project_only);
  second->bind_all(pattern, daw, static_cast<int64_t>(limit - rows.size()));
  for (auto& row : collect_session_rows(*second)) rows.push_back(std::move(row));
  return rows;
}

std::vector<SessionRow> search_sessions_query(Connection& db, std::string_view text,
                                              const std::optional<std::string>& daw, uint32_t limit) {
  // Two characters or fewer name too many rows for the index to help.
  std::optional<std::string> match = trigram_query(trim(text));
  if (!match) return search_sessions_plain(db, text, daw, limit);
  // The index is read once, its candidates kept here rather than counted by a second query.
  std::array<std::string, 2> ids{"[", "["};
  {
    auto statement = db.cached(kSearchCandidates);
    statement->bind(1, *match);
    size_t count = 0;
    while (statement->step()) {
      if (++count > kMaxCandidates) return search_sessions_plain(db, text, daw, limit);
      std::string& list = ids[statement->column_int64(1) == 0 ? 0 : 1];
      if (list.size() > 1) list += ',';
      list += std::to_string(statement->column_int64(0));
    }
  }
  for (auto& list : ids) list += ']';
  static const std::string sql = std::string(kCandidateRows) + "WHERE (" + kSearchMatch +
                                 ")\nAND (?2 IS NULL OR s.daw = ?2)\nORDER BY " + kOwnMatch +
                                 " DESC, s.modified DESC, s.rowid LIMIT ?3";
  auto statement = db.cached(sql);
  statement->bind_all(like_pattern(text), daw, static_cast<int64_t>(limit), ids[0], ids[1]);
  return collect_session_rows(*statement);
}

uint32_t search_limit(std::optional<uint32_t> requested) {
  if (!requested) return 400;
  return std::min<uint32_t>(*requested, 2000);
}

}  // namespace vellora
