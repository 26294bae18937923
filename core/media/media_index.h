#pragma once
// Which catalogued sessions use which media file. The index caches each session's media list
// by its modification stamp and size, so a session is read again only when it changed; the
// reverse view (`MediaUsers`) is rebuilt from the cache on every scan.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// What the last reading of one session found.
struct MediaIndexEntry {
  // Modification time in whole Unix seconds (for a bundle: `bundle_modified_secs`).
  uint64_t stamp = 0;
  // Size of the session file in bytes; 0 for a bundle folder.
  uint64_t size = 0;
  // The session's media paths as resolved, repeats possible; none when they couldn't be listed.
  std::optional<std::vector<std::filesystem::path>> media;
};

// The per-process cache of session media, keyed by session path; lives behind the application
// state's media index lock and is never written to disk.
struct MediaIndex {
  // Key: the session path's components joined by "/", so repeated or trailing separators
  // don't make two entries of one session.
  std::unordered_map<std::string, MediaIndexEntry> entries;
};

// Who uses which media file, from one scan. A private value the caller may edit.
struct MediaUsers {
  // `path_key` of the folder (a bundle: the bundle itself) of every session whose media
  // couldn't be listed; byte order, no repeats. Nothing under them may be moved.
  std::vector<std::string> unreadable;
  // `path_key` of a media file -> the sessions (as text) that use it, each once, in the order
  // the sessions were given.
  std::unordered_map<std::string, std::vector<std::string>> users;
};

// The name the media report and gathering use for the same value.
using MediaUsage = MediaUsers;

// Refreshes the index for `sessions` (dropping every other entry) and returns who uses what.
// The caller holds the index's lock for the whole call.
MediaUsers scan_session_media(MediaIndex& index, const std::vector<std::filesystem::path>& sessions);

// The newest modification time of a bundle folder and the regular files up to 3 levels inside.
uint64_t bundle_modified_secs(const std::filesystem::path& folder);

// The entry of a session, or nullptr.
const MediaIndexEntry* media_index_entry(const MediaIndex& index, const std::filesystem::path& session);

// The paths of every catalogued session, newest first. Throws the catalogue's error.
std::vector<std::filesystem::path> catalogued_session_paths(Connection& db);

// Every catalogued session scanned into the index under `lock`. Throws the catalogue's error.
MediaUsers load_media_usage(Connection& db, std::mutex& lock, MediaIndex& index);

// The start-up pass: fills the index from every catalogued session on a connection of its own.
// Silent: a catalogue that can't be opened or searched leaves the index as it was.
void media_index_pass(const std::filesystem::path& db_path, std::mutex& lock, MediaIndex& index);

}  // namespace vellora
