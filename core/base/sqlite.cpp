#include "core/base/sqlite.h"

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <map>
#include <system_error>

#include "core/base/free_space.h"
#include "core/base/log.h"

namespace vellora {
namespace {

// SQLite's error as it words it, except a full disk: that one says how much to free, as every
// full-disk message does.
SqliteError sqlite_error(sqlite3* db, int code) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db ? sqlite3_extended_errcode(db) : code;
  if ((extended & 0xff) == SQLITE_FULL) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return SqliteError(
        disk_full_text(file && *file ? std::filesystem::path(file).parent_path() : std::filesystem::path()),
        extended);
  }
  return SqliteError(message ? message : sqlite3_errstr(code), extended);
}

[[noreturn]] void throw_sqlite(sqlite3* db, int code) {
  throw sqlite_error(db, code);
}

const char* type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "Integer";
    case ColumnType::real:
      return "Real";
    case ColumnType::text:
      return "Text";
    case ColumnType::blob:
      return "Blob";
    case ColumnType::null:
      return "Null";
  }
  return "?";
}

}  // namespace

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.db_ = nullptr;
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.db_ = nullptr;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  return *this;
}

Statement& Statement::bind_int64(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  return *this;
}

Statement& Statement::bind_uint64(int index, uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw Error("the value " + std::to_string(value) + " of parameter ?" + std::to_string(index) +
                " is too large for the catalogue");
  }
  return bind_int64(index, static_cast<int64_t>(value));
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // An empty view may have no data pointer; SQLite would bind NULL for a null pointer.
  const char* data = value.data() ? value.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  const char* data = bytes.data() ? bytes.data() : "";
  int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Leave the statement reusable; the error text is read before the reset can change it.
  SqliteError error = sqlite_error(db_, rc);
  sqlite3_reset(stmt_);
  throw error;
}

int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

void Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

void Statement::throw_column_type(int column, const char* wanted) const {
  if (column < 0 || column >= column_count()) {
    throw Error("Invalid column index: " + std::to_string(column));
  }
  throw Error(std::string("Invalid column type ") + type_name(column_type(column)) + " at index: " +
              std::to_string(column) + ", name: " + column_name(column) + " (expected " + wanted + ")");
}

int64_t Statement::column_int64(int column) const {
  if (column_type(column) != ColumnType::integer || column >= column_count()) {
    throw_column_type(column, "Integer");
  }
  return sqlite3_column_int64(stmt_, column);
}

uint32_t Statement::column_uint32(int column) const {
  int64_t value = column_int64(column);
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    throw Error("Integer " + std::to_string(value) + " out of range at index " + std::to_string(column) +
                ", name: " + column_name(column));
  }
  return static_cast<uint32_t>(value);
}

double Statement::column_double(int column) const {
  auto type = column_type(column);
  if ((type != ColumnType::real && type != ColumnType::integer) || column >= column_count()) {
    throw_column_type(column, "Real");
  }
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::column_text(int column) const {
  return std::string(column_text_view(column));
}

std::string_view Statement::column_text_view(int column) const {
  if (column_type(column) != ColumnType::text || column >= column_count()) {
    throw_column_type(column, "Text");
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

std::string Statement::column_blob(int column) const {
  auto type = column_type(column);
  if ((type != ColumnType::blob && type != ColumnType::text) || column >= column_count()) {
    throw_column_type(column, "Blob");
  }
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::optional<int64_t> Statement::column_optional_int64(int column) const {
  if (column < column_count() && is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column < column_count() && is_null(column)) return std::nullopt;
  return column_text(column);
}

std::string Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text ? text : "";
}

// ---- The statement cache ----

// The statements a connection keeps prepared, by their SQL text. A slot holds an empty
// statement while its statement is lent out.
class StatementCache {
 public:
  std::map<std::string, Statement, std::less<>> slots;
};

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : home_(other.home_), statement_(std::move(other.statement_)) {
  other.home_ = nullptr;
}

CachedStatement::~CachedStatement() {
  if (!statement_.handle()) return;
  // Reset ends any half-read query (and the read it holds open); clearing drops the values.
  statement_.reset();
  statement_.clear_bindings();
  if (home_ && !home_->handle()) *home_ = std::move(statement_);
}

// ---- Connection ----

namespace {

// SQLite counts every allocation of every connection under one process-wide lock; nothing
// here reads the counts, and threads writing different stores (the catalogue's search index,
// the media index) would otherwise wait on each other for every row. Set once, before the
// library's first use.
void configure_sqlite_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)configured;
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, int flags) {
  configure_sqlite_once();
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError error = sqlite_error(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw error;
  }
  sqlite3_extended_result_codes(db_, 1);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  // The cached statements are finalized first so the connection closes at once.
  cache_.reset();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::throw_last_error() const {
  throw sqlite_error(db_, sqlite3_extended_errcode(db_));
}

Statement Connection::prepare(std::string_view sql) {
  return prepare_with_flags(sql, 0);
}

CachedStatement Connection::cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<StatementCache>();
  auto found = cache_->slots.find(sql);
  if (found != cache_->slots.end()) {
    if (!found->second.handle()) return CachedStatement(nullptr, prepare(sql));  // already lent
    return CachedStatement(&found->second, std::move(found->second));
  }
  // Persistent: SQLite keeps it apart from its short-lived statement memory.
  Statement statement = prepare_with_flags(sql, SQLITE_PREPARE_PERSISTENT);
  auto slot = cache_->slots.emplace(std::string(sql), Statement(db_, nullptr)).first;
  return CachedStatement(&slot->second, std::move(statement));
}

Statement Connection::prepare_with_flags(std::string_view sql, unsigned int flags) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  Statement statement(db_, stmt);
  if (!stmt) throw Error("no statement in the SQL text");
  // Only white space may follow: a second statement would otherwise be dropped unseen.
  const char* end = sql.data() + sql.size();
  for (const char* p = tail; p && p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
      throw Error("more than one statement in the SQL text");
    }
  }
  return statement;
}

void Connection::execute_batch(std::string_view sql) {
  const char* rest = sql.data();
  const char* end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &stmt, &tail);
    if (rc != SQLITE_OK) throw_sqlite(db_, rc);
    if (!stmt) break;  // only white space or comments remain
    Statement statement(db_, stmt);
    statement.run();
    rest = tail;
  }
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
}

int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

// ---- The catalogue ----

}  // namespace vellora
