#pragma once
// The folders and names of the media index's store as numbers held in memory, and a session's
// media list written as those numbers and read back. Internal to core/media.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"
#include "core/media/media_index.h"
#include "core/media/media_list.h"
#include "core/media/media_store.h"
#include "core/media/number_table.h"

namespace vellora {

// The numbers of the store read so far. Names are kept in a deque so the texts the tables'
// checks read stay put as it grows. Number 0 is "none" in both.
struct MediaIndex::Numbers {
  struct Folder {
    uint32_t parent = 0;
    uint32_t name = 0;
  };
  std::deque<std::string> names = std::deque<std::string>(1);
  media_detail::NumberTable name_ids;
  std::vector<Folder> folders = std::vector<Folder>(1);
  // Folders by their parent's number and their name's.
  media_detail::NumberTable folder_ids;
  // Folders by the hash of their whole text, checked against their names: one look instead of
  // one per component, without a copy of each folder's text.
  media_detail::NumberTable folder_by_hash;
  // The folders found last, with their text, by their hash's low bits: a session's media mostly
  // sit in folders the sessions just before it used, and one compare of the text is cheaper
  // than checking a folder name by name.
  struct RecentFolder {
    size_t hash = 0;
    uint32_t id = 0;
    std::string text;
  };
  static constexpr size_t kRecentFolders = 1024;
  std::vector<RecentFolder> recent_folders = std::vector<RecentFolder>(kRecentFolders);
};

namespace media_detail {

using Numbers = MediaIndex::Numbers;

// Reads the numbers the store holds beyond those already read: others' writes, or the whole
// tables the first time.
void read_new_numbers(Numbers& numbers, Connection& db);

// A path as its folder's number (0 for a path without "/") and its last component's number.
struct PathNumbers {
  uint32_t folder = 0;
  uint32_t name = 0;
};

// The numbers of a path; none where the store lacks one of them and `add` is false.
std::optional<PathNumbers> path_numbers(Numbers& numbers, Connection& db, std::string_view path, bool add);

// The text of name `id`; reads the numbers others wrote where this object has not read it yet.
inline const std::string& name_text(Numbers& numbers, Connection& db, uint64_t id) {
  if (id == 0 || id >= numbers.names.size()) read_new_numbers(numbers, db);
  if (id == 0 || id >= numbers.names.size()) throw SqliteError("media index name missing", SQLITE_CORRUPT);
  return numbers.names[static_cast<size_t>(id)];
}

// The text of a folder, from its root down.
std::string folder_text(Numbers& numbers, Connection& db, uint64_t id);

// A media list as stored: the number of distinct folders, their numbers in the order first
// used, then each path (in order, repeats kept) as name * folders + the folder's place among
// them. A session's media sit in a few folders, so most paths take a byte or two.
std::string encode_media(Numbers& numbers, Connection& db, const SplitList& list);

// Calls `visit` with each path of a stored list, in order.
template <typename Visit>
void decode_media(Numbers& numbers, Connection& db, std::string_view bytes, Visit visit) {
  size_t at = 0;
  uint64_t count = take_varint(bytes, at);
  if (count > bytes.size()) throw SqliteError("media index list damaged", SQLITE_CORRUPT);
  std::vector<std::string> folders;
  folders.reserve(static_cast<size_t>(count));
  for (uint64_t n = 0; n < count; ++n) {
    uint64_t folder = take_varint(bytes, at);
    folders.push_back(folder == 0 ? std::string() : folder_text(numbers, db, folder) + '/');
  }
  std::string path;
  while (at < bytes.size()) {
    if (count == 0) throw SqliteError("media index list damaged", SQLITE_CORRUPT);
    uint64_t value = take_varint(bytes, at);
    path = folders[static_cast<size_t>(value % count)];
    path += name_text(numbers, db, value / count);
    visit(std::string_view(path));
  }
}

}  // namespace media_detail

}  // namespace vellora
