#pragma once
// Catalogued sessions: the rows of the `sessions` table, their JSON form, the
// scanner's writes and the searches every list of sessions is built from.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_writer.h"
#include "core/base/sqlite.h"

namespace vellora {

// One catalogued session file or bundle folder.
struct SessionRow {
  std::string path;       // full path; the row's identity
  std::string daw;        // DAW key, such as "reaper"
  std::string name;       // last path component, extension included
  std::string base_name;  // stem without its version suffix
  std::optional<uint32_t> version;
  std::string dir;  // folder holding the session, no trailing separator
  uint64_t size = 0;
  int64_t modified = 0;  // Unix seconds
  std::optional<std::string> project_id;
  std::optional<std::string> unit_folder;  // folder directly under the project's sessions folder

  bool operator==(const SessionRow&) const = default;
};

// The JSON form: path, daw, name, baseName, version, dir, size, modified,
// projectId, unitFolder, in this order, absent values as null.
nlohmann::ordered_json session_json(const SessionRow& row);
// The same, written straight into a reply.
void write_json(JsonWriter& w, const SessionRow& row);

// Maps the current row of `statement` to a SessionRow, reading columns by name.
SessionRow session_from_row(const Statement& statement);

// Runs a prepared, bound statement and maps every row; the first row that does
// not map fails the whole call.
std::vector<SessionRow> collect_session_rows(Statement& statement);
// The same, handing each row to `take` as it is read instead of keeping them all.
void each_session_row(Statement& statement, const std::function<void(SessionRow&&)>& take);

// Inserts the row or replaces every column but the path; `seen` is the scan's generation.
void upsert_session(Connection& db, const SessionRow& row, int64_t seen);

// `upsert_session` for each row in turn, several rows per statement.
void upsert_sessions(Connection& db, const std::vector<SessionRow>& rows, int64_t seen);

// Removes the session's row and its cached parse; no row is no error.
void delete_session(Connection& db, std::string_view path);

std::optional<SessionRow> get_session(Connection& db, std::string_view path);

// Sessions directly in `dir` (given exactly as stored), newest first.
std::vector<SessionRow> sessions_in_dir(Connection& db, std::string_view dir);

// Every session of a DAW, in no particular order.
std::vector<SessionRow> sessions_of_daw(Connection& db, std::string_view daw);

// The newest session of a DAW modified at or after `since`.
std::optional<SessionRow> latest_session_of_daw(Connection& db, std::string_view daw, int64_t since);

// `text` made literal for a LIKE pattern with ESCAPE '\': backslash, "%" and "_"
// each get a backslash in front.
std::string escape_like(std::string_view text);

// Sessions whose name, folder or project record contains `text` (trimmed; ASCII
// case ignored), optionally of one DAW, newest first (equal times in the order the rows
// were first written), at most `limit`. Texts of three or more characters are looked up
// in the substring index first.
std::vector<SessionRow> search_sessions_query(Connection& db, std::string_view text,
                                              const std::optional<std::string>& daw, uint32_t limit);

// The same rows by reading every session newest first, without the substring index.
std::vector<SessionRow> search_sessions_plain(Connection& db, std::string_view text,
                                              const std::optional<std::string>& daw, uint32_t limit);

// The limit the search command applies: the given one capped at 2000, else 400.
uint32_t search_limit(std::optional<uint32_t> requested);

}  // namespace vellora
