#include "core/catalog/catalogue.h"

#include <sqlite3.h>

#include <iterator>
#include <string>

#include "core/base/log.h"
#include "core/catalog/projects.h"

namespace vellora {

namespace {

// Settings of each connection; they are not stored in the file's schema.
constexpr const char* kConnectionPragmas = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
)sql";

// Version 0 to 1: every table and index. A catalogue of the releases before versions were kept
// already has them all, so for it this step changes nothing but the version.
constexpr const char* kSchemaVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);

CREATE TABLE IF NOT EXISTS roots (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('library','index'))
);

CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  meta_json TEXT NOT NULL,
  seen INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS sessions (
  path TEXT PRIMARY KEY,
  daw TEXT NOT NULL,
  name TEXT NOT NULL,
  base_name TEXT NOT NULL,
  version INTEGER,
  dir TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  modified INTEGER NOT NULL,
  project_id TEXT,
  unit_folder TEXT,
  seen INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sessions_project ON sessions(project_id);
CREATE INDEX IF NOT EXISTS sessions_modified ON sessions(modified DESC);
CREATE INDEX IF NOT EXISTS sessions_dir ON sessions(dir);
CREATE INDEX IF NOT EXISTS sessions_daw ON sessions(daw, modified DESC);

CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY,
  session_path TEXT NOT NULL,
  body TEXT NOT NULL,
  tag TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS notes_session ON notes(session_path);

CREATE TABLE IF NOT EXISTS parse_cache (path TEXT PRIMARY KEY, modified INTEGER NOT NULL, json TEXT NOT NULL);

CREATE TABLE IF NOT EXISTS journal (
  id TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  ops_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  undone INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS ignored (path TEXT PRIMARY KEY, reason TEXT NOT NULL);

CREATE TABLE IF NOT EXISTS inbox (
  path TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  project_id TEXT,
  filed_to TEXT,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS backups (
  project_id TEXT NOT NULL,
  target TEXT NOT NULL,
  at INTEGER NOT NULL,
  files INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  error TEXT,
  PRIMARY KEY (project_id, target)
);

CREATE TABLE IF NOT EXISTS deliveries (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  project_name TEXT NOT NULL,
  client TEXT NOT NULL,
  spec TEXT NOT NULL,
  revision INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  folder TEXT NOT NULL,
  zip TEXT,
  sheet TEXT NOT NULL,
  files_json TEXT NOT NULL,
  problems INTEGER NOT NULL,
  status TEXT NOT NULL,
  status_at INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS deliveries_project ON deliveries(project_id, created_at DESC);
)sql";

// Version 1 to 2: the parse cache is keyed by the session's size as well as its time, so a second
// save within the same second is not served stale. Its rows are only a cache: they go. A row
// written without a size never matches a file.
constexpr const char* kSchemaVersion2 = R"sql(
DROP TABLE IF EXISTS parse_cache;
CREATE TABLE parse_cache (path TEXT PRIMARY KEY, modified INTEGER NOT NULL, size INTEGER NOT NULL DEFAULT -1,
                          json TEXT NOT NULL);
)sql";

// Version 2 to 3: the substring index of the session search. It is a filter that may say too
// much but never too little: the search checks every row it names against the plain
// conditions, so entries left by rows that changed or went away cost only time. Rows written
// since the index was last brought up to date wait in `search_pending` (the triggers keep it
// cheap for the scan's many small transactions) and are checked directly until the writers
// move them into the index in bulk.
constexpr const char* kSchemaVersion3 = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS session_search USING fts5(path UNINDEXED, name, dir,
                                                             tokenize = 'trigram', detail = 'none');
CREATE VIRTUAL TABLE IF NOT EXISTS project_search USING fts5(id UNINDEXED, meta_json,
                                                             tokenize = 'trigram', detail = 'none');
CREATE TABLE IF NOT EXISTS search_pending (kind TEXT NOT NULL, key TEXT NOT NULL);

CREATE TRIGGER IF NOT EXISTS sessions_search_insert AFTER INSERT ON sessions BEGIN
  INSERT INTO search_pending(kind, key) VALUES ('s', new.path);
END;
CREATE TRIGGER IF NOT EXISTS sessions_search_update AFTER UPDATE ON sessions
WHEN old.path IS NOT new.path OR old.name IS NOT new.name OR old.dir IS NOT new.dir BEGIN
  INSERT INTO search_pending(kind, key) VALUES ('s', new.path);
END;
CREATE TRIGGER IF NOT EXISTS projects_search_insert AFTER INSERT ON projects BEGIN
  INSERT INTO search_pending(kind, key) VALUES ('p', new.id);
END;
CREATE TRIGGER IF NOT EXISTS projects_search_update AFTER UPDATE ON projects
WHEN old.id IS NOT new.id OR old.meta_json IS NOT new.meta_json BEGIN
  INSERT INTO search_pending(kind, key) VALUES ('p', new.id);
END;

INSERT INTO session_search(path, name, dir) SELECT path, name, dir FROM sessions
  WHERE NOT EXISTS (SELECT 1 FROM session_search);
INSERT INTO project_search(id, meta_json) SELECT id, meta_json FROM projects
  WHERE NOT EXISTS (SELECT 1 FROM project_search);
)sql";

// Version 3 to 4: what a project card shows of its record, kept beside the record so the
// project list copies text instead of decoding every record on every call: the record as the
// card writes it, the client in lower case (the list's sort key) and the unit counts. Rows
// without a card (those of older versions until they are filled after the update, and rows whose
// record does not read) are listed from `meta_json` as before. A writer that changes the record
// without its card leaves a card that no longer matches, so the trigger drops it.
constexpr const char* kSchemaVersion4 = R"sql(
ALTER TABLE projects ADD COLUMN card TEXT;
ALTER TABLE projects ADD COLUMN client_key TEXT;
ALTER TABLE projects ADD COLUMN units_done INTEGER;
ALTER TABLE projects ADD COLUMN units_total INTEGER;
CREATE TRIGGER IF NOT EXISTS projects_card_stale AFTER UPDATE OF meta_json ON projects
WHEN new.meta_json IS NOT old.meta_json AND new.card IS old.card BEGIN
  UPDATE projects SET card = NULL WHERE id = new.id;
END;
)sql";

// Version 4 to 5: logs of the changes the project list shows, from which each process keeps
// the list (the cards and their session figures) up to date in memory instead of reading every
// project and counting every session for every call: sessions joining or leaving a project or
// changing DAW or time, and project rows whose card, folder or record changed (by row number,
// the list's order). The logs keep only their recent rows: a reader further behind reads the
// tables whole, as it does the first time; as they never drop their newest row, a new row's
// number is always above every number handed out before. The origin names this catalogue, so a
// file made anew in its place is never taken for it.
constexpr const char* kSchemaVersion5 = R"sql(
CREATE TABLE IF NOT EXISTS session_changes (
  seq INTEGER PRIMARY KEY,
  project_id TEXT NOT NULL,
  daw TEXT NOT NULL,
  modified INTEGER NOT NULL,
  delta INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS project_changes (seq INTEGER PRIMARY KEY, row INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS list_origin (id INTEGER PRIMARY KEY CHECK (id = 1), token TEXT NOT NULL);
INSERT OR IGNORE INTO list_origin(id, token) VALUES (1, lower(hex(randomblob(16))));

CREATE TRIGGER IF NOT EXISTS sessions_changes_insert AFTER INSERT ON sessions
WHEN new.project_id IS NOT NULL BEGIN
  INSERT INTO session_changes(project_id, daw, modified, delta) VALUES (new.project_id, new.daw, new.modified, 1);
END;
CREATE TRIGGER IF NOT EXISTS sessions_changes_delete AFTER DELETE ON sessions
WHEN old.project_id IS NOT NULL BEGIN
  INSERT INTO session_changes(project_id, daw, modified, delta) VALUES (old.project_id, old.daw, old.modified, -1);
END;
CREATE TRIGGER IF NOT EXISTS sessions_changes_update AFTER UPDATE OF project_id, daw, modified ON sessions
WHEN old.project_id IS NOT new.project_id OR old.daw IS NOT new.daw OR old.modified IS NOT new.modified BEGIN
  INSERT INTO session_changes(project_id, daw, modified, delta)
    SELECT old.project_id, old.daw, old.modified, -1 WHERE old.project_id IS NOT NULL;
  INSERT INTO session_changes(project_id, daw, modified, delta)
    SELECT new.project_id, new.daw, new.modified, 1 WHERE new.project_id IS NOT NULL;
END;
CREATE TRIGGER IF NOT EXISTS session_changes_trim AFTER INSERT ON session_changes
WHEN new.seq % 1024 = 0 BEGIN
  DELETE FROM session_changes WHERE seq <= new.seq - 8192;
END;

CREATE TRIGGER IF NOT EXISTS projects_changes_insert AFTER INSERT ON projects BEGIN
  INSERT INTO project_changes(row) VALUES (new.rowid);
END;
CREATE TRIGGER IF NOT EXISTS projects_changes_delete AFTER DELETE ON projects BEGIN
  INSERT INTO project_changes(row) VALUES (old.rowid);
END;
CREATE TRIGGER IF NOT EXISTS projects_changes_update AFTER UPDATE ON projects
WHEN old.rowid IS NOT new.rowid OR old.id IS NOT new.id OR old.path IS NOT new.path
  OR old.meta_json IS NOT new.meta_json OR old.card IS NOT new.card OR old.client_key IS NOT new.client_key
  OR old.units_done IS NOT new.units_done OR old.units_total IS NOT new.units_total BEGIN
  INSERT INTO project_changes(row) VALUES (old.rowid);
  INSERT INTO project_changes(row) SELECT new.rowid WHERE new.rowid IS NOT old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS project_changes_trim AFTER INSERT ON project_changes
WHEN new.seq % 1024 = 0 BEGIN
  DELETE FROM project_changes WHERE seq <= new.seq - 8192;
END;
)sql";

// The step that brings version i to version i + 1 is kMigrations[i]. A release that changes
// the schema appends one step and raises kCatalogueSchemaVersion; steps are never edited.
constexpr const char* kMigrations[] = {kSchemaVersion1, kSchemaVersion2, kSchemaVersion3, kSchemaVersion4,
                                       kSchemaVersion5};
static_assert(std::size(kMigrations) == static_cast<std::size_t>(kCatalogueSchemaVersion));

int64_t schema_version(Connection& db) {
  auto query = db.prepare("PRAGMA user_version");
  return query.step() ? query.column_int64(0) : 0;
}

void refuse_newer(int64_t version) {
  if (version <= kCatalogueSchemaVersion) return;
  throw Error("the catalogue was made by a newer version of Vellora (schema " + std::to_string(version) +
              "; this version reads up to " + std::to_string(kCatalogueSchemaVersion) +
              "): update Vellora to open it; the file was left as it is");
}

void migrate(Connection& db) {
  // The version is read before anything writes, so a newer catalogue is not touched at all.
  int64_t version = schema_version(db);
  refuse_newer(version);
  db.execute_batch(kConnectionPragmas);
  if (version == kCatalogueSchemaVersion) return;
  db.execute_batch("BEGIN IMMEDIATE");
  try {
    // Another connection may have migrated the file while this one waited for the lock.
    version = schema_version(db);
    refuse_newer(version);
    for (auto step = version; step < kCatalogueSchemaVersion; ++step) {
      with_context("updating the catalogue to schema " + std::to_string(step + 1),
                   [&] { db.execute_batch(kMigrations[step]); });
    }
    // Rows a step left without a card (one that adds or clears the card columns) are filled in
    // the same transaction, so the first list after an update already copies cards.
    with_context("filling the project cards", [&] { fill_project_cards(db); });
    db.execute_batch("PRAGMA user_version = " + std::to_string(kCatalogueSchemaVersion));
    db.execute_batch("COMMIT");
  } catch (...) {
    try {
      db.execute_batch("ROLLBACK");
    } catch (const std::exception& e) {
      // The connection closes with the error below, and SQLite rolls back on close.
      log_error("could not roll back a failed catalogue update: ", e);
    }
    throw;
  }
}

}  // namespace

// ---- Opening ----

Connection open_catalogue(const std::filesystem::path& path, const CatalogueOptions& options) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw Error(ec.message());
  }
  auto connection = with_context("opening index " + path.string(), [&] {
    return Connection(path,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  });
  connection.set_busy_timeout(options.busy_timeout);
  with_context("opening index " + path.string(), [&] { migrate(connection); });
  return connection;
}

// ---- The pool ----

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

Connection take_connection(ConnectionPool& pool, const std::filesystem::path& db_path) {
  std::lock_guard lock(pool.mutex_);
  if (!pool.idle_.empty()) {
    Connection connection = std::move(pool.idle_.back());
    pool.idle_.pop_back();
    return connection;
  }
  return open_catalogue(db_path);
}

void give_back_connection(ConnectionPool& pool, Connection connection) {
  std::unique_lock lock(pool.mutex_);
  if (pool.idle_.size() >= kPoolMaxIdle) {
    lock.unlock();
    return;  // `connection` closes as it leaves scope, outside the lock
  }
  pool.idle_.push_back(std::move(connection));
}

void PooledConnection::release() {
  if (!connection_) return;
  Connection connection = std::move(*connection_);
  connection_.reset();
  // A job that failed inside a transaction must not hand an open transaction to the next job.
  if (connection.in_transaction()) {
    try {
      connection.execute_batch("ROLLBACK");
    } catch (const std::exception& e) {
      log_error("could not roll back a pooled connection: ", e);
      return;  // closed here rather than pooled
    }
  }
  give_back_connection(*pool_, std::move(connection));
}

}  // namespace vellora
