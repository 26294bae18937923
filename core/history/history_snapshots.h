#pragma once
// History snapshots: a byte-for-byte copy of a session file each time it changes on disk,
// kept in the project's ".vellora/history" (or the data folder's "history" for a loose
// session), one folder per session file, thinned out as they age.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/siphash.h"  // older history folders are named by it

namespace vellora {

// One earlier state of a session: a snapshot or a DAW's own backup.
struct HistoryEntry {
  std::string path;
  int64_t at = 0;  // Unix seconds
  uint64_t size = 0;
  std::string name;    // shown to the user
  std::string source;  // "Vellora" or the DAW's name
  bool restorable = true;
  bool operator==(const HistoryEntry&) const = default;
};

// {"path", "at", "size", "name", "source", "restorable"}.
nlohmann::ordered_json to_json(const HistoryEntry& entry);

// Newest first; entries of the same second keep their order.
void sort_history(std::vector<HistoryEntry>& entries);

// Who made a snapshot entry.
inline constexpr const char* kSnapshotSource = "Vellora";

// The session's history folder: "<base>-h<hash>" in the project's ".vellora/history", or in
// `fallback` for a session outside any project. A folder named by an earlier rule is renamed
// to it first when it can be told to belong to this session. The folder need not exist.
std::filesystem::path history_folder(const std::filesystem::path& session,
                                     const std::filesystem::path& fallback);

// The session's snapshots, newest first; an unreadable or missing folder gives none.
std::vector<HistoryEntry> list_history_snapshots(const std::filesystem::path& session,
                                                 const std::filesystem::path& fallback);

// Copies the session file into its history folder unless its bytes equal the newest
// snapshot, then thins out the folder as of `now` (Unix seconds). Reports nothing: a
// session that is not a session file, is empty or too large, or cannot be read is skipped.
void take_history_snapshot(const std::filesystem::path& session, const std::filesystem::path& fallback,
                           int64_t now);

// Thins out a history folder as of `now`: every snapshot of the last two days, the newest
// of each UTC day up to 32 days back, the newest of each week beyond, 60 at most.
void prune_history_snapshots(const std::filesystem::path& folder, int64_t now);

// "%Y%m%d-%H%M%S" in UTC, as snapshot names begin.
std::string snapshot_stamp(int64_t unix_seconds);
// The stamp read back; false when the text is not exactly such a stamp of a real time.
bool parse_snapshot_stamp(std::string_view text, int64_t& unix_seconds);

// The 64-bit FNV-1a hash of the bytes.
uint64_t fnv1a_64(std::string_view bytes);

}  // namespace vellora
