#pragma once
// The catalogue database: its schema and the pool of connections that blocking jobs share.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// The catalogue's file name inside the application-data folder.
inline constexpr const char* kCatalogueFileName = "index.sqlite";
// How long a statement waits for another connection's write lock before failing.
inline constexpr std::chrono::milliseconds kCatalogueBusyTimeout{5000};
// How many connections the pool keeps idle at most.
inline constexpr std::size_t kPoolMaxIdle = 4;

// The schema version this release writes into `PRAGMA user_version`. Version 0 is a new
// file or a catalogue of the releases before versions were kept (same tables as version 1).
// A catalogue of a higher version, made by a newer release, is refused and left untouched.
inline constexpr int kCatalogueSchemaVersion = 5;

// How a catalogue connection is opened; the defaults are what the application uses.
struct CatalogueOptions {
  std::chrono::milliseconds busy_timeout = kCatalogueBusyTimeout;
};

// Opens (creating when missing) the catalogue at `path` with its settings and schema:
// read-write, URI names, SQLite's multi-thread mode, the busy timeout, write-ahead log.
// An older catalogue is brought up to `kCatalogueSchemaVersion` one step per version, in one
// transaction; one of a newer version is refused with a message that says so.
Connection open_catalogue(const std::filesystem::path& path, const CatalogueOptions& options = {});

// Idle catalogue connections kept for reuse by blocking jobs; at most four stay idle.
class ConnectionPool {
 public:
  // Number of connections idle right now.
  std::size_t idle_count() const;

 private:
  friend Connection take_connection(ConnectionPool&, const std::filesystem::path&);
  friend void give_back_connection(ConnectionPool&, Connection);
  mutable std::mutex mutex_;
  std::vector<Connection> idle_;
};

// The idle connection given back last, or a freshly opened one.
Connection take_connection(ConnectionPool& pool, const std::filesystem::path& db_path);
// Keeps the connection idle, or closes it when four are idle already.
void give_back_connection(ConnectionPool& pool, Connection connection);

// A pooled connection for one blocking job; gives it back when the job's catalogue work ends
// (`release`) or when the guard is dropped, on every outcome.
class PooledConnection {
 public:
  PooledConnection(ConnectionPool& pool, const std::filesystem::path& db_path)
      : pool_(&pool), connection_(take_connection(pool, db_path)) {}
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection() { release(); }

  Connection& operator*() { return *connection_; }
  Connection* operator->() { return &*connection_; }
  Connection& get() { return *connection_; }
  // Gives the connection back now; the guard must not be used afterwards.
  void release();

 private:
  ConnectionPool* pool_;
  std::optional<Connection> connection_;
};

}  // namespace vellora
