#pragma once
// The inbox table: each inbox file's filing state. Operations take the caller's connection, open none and
// take no lock; database and column errors come back unchanged.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

struct InboxStatus {
  std::string status;                   // "filed" or "ignored"
  int64_t updated_at = 0;               // whole Unix seconds of the last write
  std::optional<std::string> filed_to;  // where a filed file went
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
// The file's status, stamp and destination; none when the file has no row.
std::optional<InboxStatus> get_inbox_status(Connection& db, std::string_view path);

// One journal batch as the journal list shows it: its operations counted, not listed.

}  // namespace vellora
