#pragma once
// Which catalogued sessions use which media file. The index caches each session's media list
// by its modification stamp and size, so a session is read again only when it changed; the
// reverse view (`MediaUsers`) is rebuilt from the cache on every scan. The application keeps
// the cache in a file of its own in the data folder, so a restart reads only the sessions that
// changed while it was closed, and the lists of a large library stay on disk between uses.
// The file holds each folder and each name once, numbered, and a session's list as those
// numbers: a library's media sit in a few folders per project and share names across versions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// The media index's file in the application-data folder.
inline constexpr const char* kMediaIndexFileName = "media-index.sqlite";

// What the last reading of one session found.
struct MediaIndexEntry {
  // Modification time in whole Unix seconds (for a bundle: `bundle_modified_secs`).
  uint64_t stamp = 0;
  // Size of the session file in bytes; 0 for a bundle folder.
  uint64_t size = 0;
  // The session's media paths as resolved, repeats possible; none when they couldn't be listed.
  std::optional<std::vector<std::filesystem::path>> media;
};

// The cache of session media, keyed by session path (its components joined by "/", so repeated
// or trailing separators don't make two entries of one session). Lives behind the application
// state's media index lock; used by one thread at a time.
class MediaIndex {
 public:
  // A cache held in memory for the life of the object.
  MediaIndex();
  // A cache kept in `file`, opened on first use. A file that can't be opened or read is made
  // anew; where even that fails, the cache is held in memory.
  explicit MediaIndex(std::filesystem::path file);
  ~MediaIndex();
  MediaIndex(const MediaIndex&) = delete;
  MediaIndex& operator=(const MediaIndex&) = delete;

  // The entry of a session key, if any.
  std::optional<MediaIndexEntry> find(const std::string& key);
  // The number of entries.
  size_t size();
  // Drops every entry.
  void clear();

  // The connection to the cache's store, opened on first use.
  Connection& store();
  // Empties the cache by making its store anew: for a store that failed while in use.
  void start_over();

  // The numbered folders and names of the store, as far as this object has read them.
  struct Numbers;
  Numbers& numbers();
  // Forgets the numbers read, so the next use reads them from the store again: after each
  // refresh, so an idle application keeps none, and after a write that was rolled back.
  void forget_numbers();

  // The number of media files the last scan found, to size the next one's map; 0 before one.
  size_t last_media_keys() const { return last_media_keys_; }
  void remember_media_keys(size_t count) { last_media_keys_ = count; }

 private:
  std::optional<std::filesystem::path> file_;
  std::optional<Connection> store_;
  std::unique_ptr<Numbers> numbers_;
  size_t last_media_keys_ = 0;
};

// Who uses which media file, from one scan. A private value the caller may edit.
struct MediaUsers {
  // `path_key` of the folder (a bundle: the bundle itself) of every session whose media
  // couldn't be listed; byte order, no repeats. Nothing under them may be moved.
  std::vector<std::string> unreadable;
  // Every session of the scan as text, each once, in the order the sessions were given.
  std::vector<std::string> sessions;
  // `path_key` of a media file -> the positions in `sessions` of the sessions that use it, each
  // once, ascending. Positions rather than copies of the text: a library's media keys far
  // outnumber its sessions.
  std::unordered_map<std::string, std::vector<uint32_t>> users;

  // The sessions (as text) that use the media file `key`, in the order of `sessions`.
  std::vector<std::string> users_of(const std::string& key) const;
  // Records that `session` uses the media file `key`, adding the session where it is new. Looks
  // through `sessions`: for values built by hand, not for a scan.
  void add_user(const std::string& key, const std::string& session);
};

// The name the media report and gathering use for the same value.
using MediaUsage = MediaUsers;

// Refreshes the index for `sessions` (dropping every other entry) and returns who uses what.
// The caller holds the index's lock for the whole call.
MediaUsers scan_session_media(MediaIndex& index, const std::vector<std::filesystem::path>& sessions);

// The newest modification time of a bundle folder and the regular files up to 3 levels inside.
uint64_t bundle_modified_secs(const std::filesystem::path& folder);

// The entry of a session, if the index has one.
std::optional<MediaIndexEntry> media_index_entry(MediaIndex& index, const std::filesystem::path& session);

// The paths of every catalogued session, newest first. Throws the catalogue's error.
std::vector<std::filesystem::path> catalogued_session_paths(Connection& db);

// Every catalogued session scanned into the index under `lock`. Throws the catalogue's error.
MediaUsers load_media_usage(Connection& db, std::mutex& lock, MediaIndex& index);

// The start-up pass: brings the index up to date with every catalogued session on a connection
// of its own, reading only the sessions that changed. Silent: a catalogue that can't be opened
// or searched leaves the index as it was.
void media_index_pass(const std::filesystem::path& db_path, std::mutex& lock, MediaIndex& index);

}  // namespace vellora
