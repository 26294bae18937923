#pragma once
// Bringing an earlier state of a session back: the session's snapshots and the DAW's own
// backups merged into one history, and an item of it copied back as the next version.

#include <filesystem>
#include <vector>

#include "core/base/sqlite.h"
#include "core/history/history_snapshots.h"

namespace vellora {

// The session's snapshots followed by its DAW backups, newest first; a snapshot comes
// before a DAW backup of the same second.
std::vector<HistoryEntry> session_history(const std::filesystem::path& session,
                                          const std::filesystem::path& fallback);

// True when `item` is one of the system's own snapshots: inside `fallback`, or anywhere
// below a project's ".vellora/history".
bool is_own_snapshot(const std::filesystem::path& item, const std::filesystem::path& fallback);

// Refuses a restore that would reach past what the history shows: a `session` that is not a
// session of the catalogue ("Session not found"), and an `item` that session_history does not
// list for it ("That version isn't in this session's history"). Both are compared as given,
// text for text, so no other spelling of a path gets through.
void check_restore_request(Connection& db, const std::filesystem::path& item,
                           const std::filesystem::path& session, const std::filesystem::path& fallback);

// Copies a history item back beside the session as its next version and returns the new
// path. A folder (Logic Pro keeps its backups as folders) is refused.
std::filesystem::path restore_history_item(const std::filesystem::path& item,
                                           const std::filesystem::path& session,
                                           const std::filesystem::path& fallback);

}  // namespace vellora
