#include "core/media/media_store.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vellora::media_detail {

namespace fs = std::filesystem;

namespace {

// The store holds each path component once in `names` and each folder once in `folders`, as
// its parent folder's number (0: none) and its name's number, so a folder path costs a few
// bytes however deep it is. A session is keyed by its folder and name; its media list is a
// blob of varints (see `encode_media`), NULL where the media couldn't be listed. Nothing
// indexes the text: the numbers are looked up in memory.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS names (id INTEGER PRIMARY KEY, text BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS folders (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, "
    "name INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions (folder INTEGER NOT NULL, name INTEGER NOT NULL, "
    "stamp INTEGER NOT NULL, size INTEGER NOT NULL, media BLOB, PRIMARY KEY (folder, name)) WITHOUT ROWID";

// The store's layout, in `PRAGMA user_version`. A store of another layout (the whole lists of
// paths kept as text before) is made anew: its lists are derived data, read again in one pass.
constexpr int kStoreVersion = 2;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

int64_t layout_version(Connection& db) {
  auto version = db.prepare("PRAGMA user_version");
  version.step();
  return version.column_int64(0);
}

// The tables and their version are made in one transaction, looked at again once it holds the
// write lock: a second process opening the file at the same moment sees both or neither.
void make_schema(Connection& db) {
  if (layout_version(db) == kStoreVersion) return;
  db.execute_batch("BEGIN IMMEDIATE");
  try {
    if (layout_version(db) != kStoreVersion) {
      auto tables = db.prepare("SELECT count(*) FROM sqlite_master");
      tables.step();
      if (tables.column_int64(0) != 0) throw SqliteError("media index of another layout", SQLITE_MISMATCH);
      db.execute_batch(kSchema);
      db.execute_batch("PRAGMA user_version = " + std::to_string(kStoreVersion));
    }
    db.execute_batch("COMMIT");
  } catch (...) {
    db.execute_batch("ROLLBACK");
    throw;
  }
}

}  // namespace

Connection open_store(const fs::path& file) {
  Connection db(file, kOpenFlags);
  db.set_busy_timeout(std::chrono::seconds(5));
  // A cache: whatever a crash loses costs a session being read again, never a user's data.
  db.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  make_schema(db);
  // Reading the tables finds a file that is no database or is damaged.
  auto check = db.prepare("SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM folders)");
  check.step();
  return db;
}

Connection open_memory_store() {
  Connection db(":memory:", kOpenFlags);
  make_schema(db);
  return db;
}

}  // namespace vellora::media_detail
