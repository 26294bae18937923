#pragma once
// The media index's store: its tables, how it is opened, the batches it is written in, and the
// varints its media lists are written as. Internal to core/media.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/sqlite.h"

namespace vellora::media_detail {

// Rows written per transaction while refreshing, so a second process using the same file waits
// for short stretches only.
inline constexpr size_t kRowsPerCommit = 500;

// The store in `file`, its tables made where the file has none; throws where the file is no
// store of this layout or can't be read.
Connection open_store(const std::filesystem::path& file);
// A store held in memory, for an index without a file.
Connection open_memory_store();

// An open transaction on the cache, committed every `kRowsPerCommit` rows and at the end;
// rolled back when left by an exception.
class WriteBatch {
 public:
  explicit WriteBatch(Connection& db) : db_(db) {}
  ~WriteBatch() {
    if (!db_.in_transaction()) return;
    try {
      db_.execute_batch("ROLLBACK");
    } catch (const std::exception&) {
      // Closing the connection ends the transaction all the same.
    }
  }
  // Opens the transaction, for numbers written ahead of a row.
  void open() {
    if (!db_.in_transaction()) db_.execute_batch("BEGIN");
  }
  void row_written() {
    open();
    if (++rows_ % kRowsPerCommit == 0) db_.execute_batch("COMMIT");
  }
  void finish() {
    if (db_.in_transaction()) db_.execute_batch("COMMIT");
  }

 private:
  Connection& db_;
  size_t rows_ = 0;
};

// Appends `value` to `out` in 7-bit groups, low first.
inline void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// The next varint of `bytes` from `at`; a blob cut short is a damaged store.
inline uint64_t take_varint(std::string_view bytes, size_t& at) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) break;
    auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw SqliteError("media index list cut short", SQLITE_CORRUPT);
}

// Two numbers as one key: a session's or a folder's, as the store keys them.
inline uint64_t pair_key(uint32_t high, uint32_t low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

// A number read from the store; one that can't be a number is a damaged store.
inline uint32_t checked_number(int64_t id) {
  if (id <= 0 || id > static_cast<int64_t>(UINT32_MAX)) {
    throw SqliteError("media index number out of range", SQLITE_CORRUPT);
  }
  return static_cast<uint32_t>(id);
}

}  // namespace vellora::media_detail
