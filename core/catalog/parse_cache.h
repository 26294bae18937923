#pragma once
// Parsed summaries cached in the catalogue's `parse_cache` table, keyed by the session
// path exactly as given, its modification time and its size: a session is read again when
// either changes. A session is stored only once its time has settled (see `settled_for_cache`),
// so a second save within the same second, even of the same size, is never served stale.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/catalogue.h"
#include "core/daw/daw.h"
#include "core/parse/summary.h"

namespace vellora {

// The DAW whose sessions `path` names, by file extension or bundle extension. Throws
// "Not a project file this build can read" for neither, and "Pro Tools sessions can't
// be read yet" for Pro Tools. Touches neither the disk nor the catalogue.
Daw readable_session_daw(const std::string& path);

// The time a session is dated by, in whole Unix seconds: a Logic Pro or GarageBand
// bundle by its "Alternatives/000/ProjectData" file, anything else by itself; 0 when
// it can't be read.
int64_t session_time(const std::string& path);

// The size in bytes of the file `session_time` dates the session by; 0 when it can't be read.
int64_t session_size(const std::string& path);

// Whether a summary read from a file of time `modified` (whole seconds), when the reading began
// at `read_started`, may be stored. The time has whole seconds only, so a save later within
// the same second would carry the same time; a read that began before that second was over
// (with a second's margin for the coarse clocks of file systems and file servers) is not
// stored, and the next call reads the session again.
bool settled_for_cache(int64_t modified, std::chrono::system_clock::time_point read_started);

// The stored summary of `path` at time `modified` and size `size` as JSON text in the form
// summary_json_text writes, or none on any miss (no row, a failing statement, text that doesn't
// read back as a summary). Text already in that form is returned as stored, unparsed.
std::optional<std::string> cached_summary_text(Connection& db, const std::string& path, int64_t modified,
                                               int64_t size);

// Stores the summary text `json` for `path` at `modified` and `size`, replacing the path's row;
// failures are ignored (the summary is still good, it just isn't cached).
void store_summary_text(Connection& db, const std::string& path, int64_t modified, int64_t size,
                        const std::string& json);

// The summary of `path` through the cache, as summary_json_text writes it: a pooled connection,
// the lookup, on a miss the read and, once the session's time has settled, the store; the
// connection goes back to the pool on every outcome.
std::string parse_session_cached(ConnectionPool& pool, const std::filesystem::path& db_path,
                                 const std::string& path, Daw daw);

}  // namespace vellora
