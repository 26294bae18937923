#pragma once
// Scanning a root folder into the catalogue: one walk that writes a row for every
// session file and bundle and every project folder, then removes the rows under the
// folder that the walk did not see again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/catalog/sessions.h"
#include "core/records/project_meta.h"

namespace vellora {

class Connection;

// How a scan ended.
enum class ScanState { ok, offline, failed };

// The result of one scan of a root (or of any folder below one).
struct ScanSummary {
  // Milliseconds the scan took; 0 when it ended offline.
  uint64_t millis = 0;
  // Project folders registered (an enclosing project above the folder is not counted).
  uint32_t projects = 0;
  // Session files and bundles written.
  uint32_t sessions = 0;
  // Rows removed by the final prune, sessions and projects together.
  uint32_t pruned = 0;
  ScanState state = ScanState::ok;
  // The catalogue error that stopped a failed scan.
  std::optional<Error> error;
};

// Called every 400 visited entries and once at the end with the entries visited, the
// sessions written so far and the folder the walk is in; answers whether to go on.
using ScanProgress =
    std::function<bool(uint64_t visited, uint32_t sessions, const std::filesystem::path& folder)>;

// The progress callback of every caller but discovery: ignores its arguments, goes on.
bool ignore_progress(uint64_t visited, uint32_t sessions, const std::filesystem::path& folder);

// How a scan groups its row writes into transactions, so other writers never wait
// long for the catalogue: at most this many rows or this long per transaction. Each commit
// writes the pages it changed to the log again, so fewer, larger ones are much cheaper;
// readers are never blocked by a writer, and other writers wait at most this long.
struct ScanOptions {
  uint32_t rows_per_transaction = 1000;
  std::chrono::milliseconds transaction_time{20};
};

// The project that owns a session: its folder and its record.
struct Owner {
  std::filesystem::path folder;
  ProjectMeta meta;
};

// Walks `root` and brings the catalogue rows under it up to date; every row written
// carries `generation`. Never throws: a catalogue failure is the failed state.
ScanSummary scan_root(Connection& db, const std::filesystem::path& root, int64_t generation,
                      const ScanProgress& progress = ignore_progress, const ScanOptions& options = {});

// The catalogue row of one session file or bundle; reads the disk, never fails.
SessionRow build_session_row(const std::filesystem::path& path, std::string_view daw_key, const Owner* owner);

// The project that owns `path` (the nearest project folder, when its record reads).
std::optional<Owner> owner_of(const std::filesystem::path& path);

// The newest modification time (whole Unix seconds) of the folder itself and of every
// regular file up to three levels inside it; unreadable entries are passed over.
int64_t newest_modified_secs(const std::filesystem::path& folder);

// The paths of the roots of kind "library"; empty when the roots cannot be listed.
std::vector<std::filesystem::path> library_root_paths(Connection& db);

// The range of catalogue paths strictly below `folder`: its text without trailing
// separators followed by "/" and by "0" (the byte after "/"), for the form
// `path >= lower AND path < upper`, which the path index serves.
std::pair<std::string, std::string> path_range_below(std::string_view folder);

}  // namespace vellora
