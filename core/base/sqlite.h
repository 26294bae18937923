#pragma once
// A thin RAII wrapper over SQLite: connections, prepared statements with strict typed column
// reads, and statements cached per connection.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellora {

// An error reported by SQLite: its message as SQLite words it, and its (extended) result code.
class SqliteError : public Error {
 public:
  SqliteError(std::string message, int code) : Error(std::move(message)), code_(code) {}
  // SQLite's extended result code (SQLITE_BUSY, SQLITE_CONSTRAINT_UNIQUE, ...).
  int code() const { return code_; }
  // The primary result code, the low byte of the extended one.
  int primary_code() const { return code_ & 0xff; }

 private:
  int code_;
};

// The stored type of one column value, as SQLite reports it.
enum class ColumnType { integer, real, text, blob, null };

class Connection;
class StatementCache;

// One prepared statement. Parameters are numbered from 1 (?1, ?2 ...); columns from 0.
// Typed column reads are strict: reading a column whose stored type differs fails with an
// error naming the column, so a damaged row never turns silently into a wrong value.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  // Any integer; an unsigned value above the largest signed 64-bit value is refused.
  template <std::integral T>
  Statement& bind(int index, T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_signed_v<T>) {
      return bind_int64(index, static_cast<int64_t>(value));
    } else {
      return bind_uint64(index, static_cast<uint64_t>(value));
    }
  }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  // A path is bound as its bytes, as the catalogue stores paths.
  Statement& bind(int index, const std::filesystem::path& value) { return bind(index, value.native()); }
  // An absent optional binds NULL.
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  Statement& bind_blob(int index, std::string_view bytes);

  // Binds the values to ?1, ?2, ... in order.
  template <typename... Values>
  Statement& bind_all(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  bool step();
  // Runs the statement to its end, ignoring any rows; returns the number of rows it changed.
  int64_t run();
  // Makes the statement ready to run again; bindings stay.
  void reset();
  void clear_bindings();

  int column_count() const;
  std::string column_name(int column) const;
  ColumnType column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == ColumnType::null; }

  int64_t column_int64(int column) const;
  // An integer that must lie within 0 to 4294967295.
  uint32_t column_uint32(int column) const;
  // An integer or a real.
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The same text without a copy: valid until the statement steps, resets or ends.
  std::string_view column_text_view(int column) const;
  std::string column_blob(int column) const;
  std::optional<int64_t> column_optional_int64(int column) const;
  std::optional<std::string> column_optional_text(int column) const;

  // The SQL text the statement was prepared from.
  std::string sql() const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement& bind_int64(int index, int64_t value);
  Statement& bind_uint64(int index, uint64_t value);
  [[noreturn]] void throw_column_type(int column, const char* wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement lent by a connection's cache (`Connection::cached`). It arrives reset with no
// bindings, and goes back to the cache when dropped, reset and cleared again, so whatever the
// last user left (a half-stepped query, an error, bound values) never reaches the next one.
// It must be dropped before the connection that lent it.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return statement_; }
  Statement* operator->() { return &statement_; }
  Statement& get() { return statement_; }

 private:
  friend class Connection;
  CachedStatement(Statement* home, Statement statement) : home_(home), statement_(std::move(statement)) {}
  Statement* home_;  // the cache's slot, empty while lent; null for a one-off statement
  Statement statement_;
};

// One open SQLite connection, closed when dropped. Used by one thread at a time.
class Connection {
 public:
  // Opens `path` with SQLite's open flags (SQLITE_OPEN_*); the error carries SQLite's message.
  Connection(const std::filesystem::path& path, int flags);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Prepares the first statement of `sql`; trailing text after it is refused.
  Statement prepare(std::string_view sql);
  // The statement for `sql` from this connection's cache, prepared on first use and kept for
  // the connection's life; for fixed SQL run once per row in hot loops. While one is lent, a
  // second request for the same SQL gets a fresh statement of its own.
  CachedStatement cached(std::string_view sql);
  // Runs every statement of `sql` in turn, ignoring the rows they return.
  void execute_batch(std::string_view sql);
  // Prepares `sql`, binds `values` to ?1, ?2 ... and runs it; returns the rows changed.
  template <typename... Values>
  int64_t execute(std::string_view sql, const Values&... values) {
    auto statement = prepare(sql);
    statement.bind_all(values...);
    return statement.run();
  }
  // As `execute`, with the statement from the cache.
  template <typename... Values>
  int64_t execute_cached(std::string_view sql, const Values&... values) {
    auto statement = cached(sql);
    statement->bind_all(values...);
    return statement->run();
  }

  void set_busy_timeout(std::chrono::milliseconds timeout);
  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }

 private:
  friend class Statement;
  [[noreturn]] void throw_last_error() const;
  Statement prepare_with_flags(std::string_view sql, unsigned int flags);
  void close();
  sqlite3* db_ = nullptr;
  // Owned through a pointer so lent statements keep their slot when the connection moves.
  std::unique_ptr<StatementCache> cache_;
};

}  // namespace vellora
