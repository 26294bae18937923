/*
 * Turns paths into numbers and back, so that the store holds each name once and each folder as its
 * parent's number and a name's number, with 0 for none. Lookups ask only the tables in memory, so
 * `read_new_numbers` has to fill them from the store first. A text not found there is inserted
 * when `add` is set, and the tables follow the insert. A session's media list is written as these
 * numbers, and `folder_text` climbs the parents to spell a folder again.
 */
#include "core/media/media_numbers.h"

namespace vellora::media_detail {

void read_new_numbers(Numbers& numbers, Connection& db) {
  {
    auto rows = db.cached("SELECT id, text FROM names WHERE id >= ?1 ORDER BY id");
    // A name sits at the position of its number, so the size of `names` is the first number not
    // yet read.
    rows->bind_all(static_cast<int64_t>(numbers.names.size()));
    while (rows->step()) {
      uint32_t id = checked_number(rows->column_int64(0));
      // Numbers can have gaps. The slots between stay empty and aren't entered in `name_ids`, so a
      // lookup by text doesn't land on one.
      if (id >= numbers.names.size()) numbers.names.resize(static_cast<size_t>(id) + 1);
      numbers.names[id] = rows->column_blob(1);
      numbers.name_ids.add(std::hash<std::string_view>{}(numbers.names[id]), id);
    }
  }
  auto rows = db.cached("SELECT id, parent, name FROM folders WHERE id >= ?1 ORDER BY id");
  rows->bind_all(static_cast<int64_t>(numbers.folders.size()));
  while (rows->step()) {
    uint32_t id = checked_number(rows->column_int64(0));
    Numbers::Folder folder{static_cast<uint32_t>(rows->column_int64(1)),
                           checked_number(rows->column_int64(2))};
    if (id >= numbers.folders.size()) numbers.folders.resize(static_cast<size_t>(id) + 1);
    numbers.folders[id] = folder;
    numbers.folder_ids.add(pair_hash(pair_key(folder.parent, folder.name)), id);
  }
}

namespace {

uint32_t find_name(const Numbers& numbers, HashedText key) {
  return numbers.name_ids.find(key.hash, [&](uint32_t id) { return numbers.names[id] == key.text; });
}

uint32_t find_folder(const Numbers& numbers, uint32_t parent, uint32_t name) {
  return numbers.folder_ids.find(pair_hash(pair_key(parent, name)), [&](uint32_t id) {
    return numbers.folders[id].parent == parent && numbers.folders[id].name == name;
  });
}

// The number of a name; where the store has none, 0, or with `add` a new one.
uint32_t name_number(Numbers& numbers, Connection& db, HashedText key, bool add) {
  if (uint32_t found = find_name(numbers, key)) return found;
  if (!add) return 0;
  std::string_view text = key.text;
  auto insert = db.cached("INSERT INTO names (text) VALUES (?1)");
  insert->bind_blob(1, text);
  insert->run();
  uint32_t id = checked_number(db.last_insert_rowid());
  if (id != numbers.names.size()) {
    // Another process numbered names since they were read: read those too, this one with them,
    // so no number is left without its text.
    read_new_numbers(numbers, db);
    // The read has already entered this name in both tables; adding it below as well would enter
    // it twice.
    return id;
  }
  numbers.names.emplace_back(text);
  numbers.name_ids.add(key.hash, id);
  return id;
}

// Whether folder `id` is spelled `text`, read from its last component up.
bool folder_is(const Numbers& numbers, uint32_t id, std::string_view text) {
  // For "a/bc" this strips "bc", then "/", then "a", and matches as nothing is left at the top
  // folder. The depth limit ends the climb where damaged rows make parents form a circle.
  for (size_t depth = 0; id != 0 && id < numbers.folders.size() && depth < numbers.folders.size(); ++depth) {
    const Numbers::Folder& folder = numbers.folders[id];
    // Names are read before folders, so a folder added by another process in between can point
    // past the names held.
    if (folder.name >= numbers.names.size()) return false;
    const std::string& name = numbers.names[folder.name];
    if (!text.ends_with(name)) return false;
    text.remove_suffix(name.size());
    if (folder.parent == 0) return text.empty();
    if (!text.ends_with('/')) return false;
    text.remove_suffix(1);
    id = folder.parent;
  }
  return false;
}

// The number of the folder named `name` in folder `parent` (0: none), made with `add`; 0 where the
// store has none and `add` is false.
uint32_t child_folder(Numbers& numbers, Connection& db, uint32_t parent, uint32_t name, bool add) {
  if (uint32_t found = find_folder(numbers, parent, name)) return found;
  if (!add) return 0;
  db.execute_cached("INSERT INTO folders (parent, name) VALUES (?1, ?2)", static_cast<int64_t>(parent),
                    static_cast<int64_t>(name));
  uint32_t id = checked_number(db.last_insert_rowid());
  if (id != numbers.folders.size()) {
    read_new_numbers(numbers, db);  // as for names: others' folders came first
  } else {
    numbers.folders.push_back(Numbers::Folder{parent, name});
    numbers.folder_ids.add(pair_hash(pair_key(parent, name)), id);
  }
  return id;
}

// One slot for each remainder of the hash: a folder remembered later pushes out the one before it,
// so `known_folder` compares hash and text before it takes a slot's number.
Numbers::RecentFolder& recent_folder(Numbers& numbers, HashedText key) {
  return numbers.recent_folders[key.hash % Numbers::kRecentFolders];
}

uint32_t remember_folder(Numbers& numbers, HashedText key, uint32_t id) {
  Numbers::RecentFolder& recent = recent_folder(numbers, key);
  recent.hash = key.hash;
  recent.id = id;
  recent.text.assign(key.text);
  return id;
}

// A folder found before by its whole text, or 0.
uint32_t known_folder(Numbers& numbers, HashedText key) {
  const Numbers::RecentFolder& recent = recent_folder(numbers, key);
  if (recent.id != 0 && recent.hash == key.hash && recent.text == key.text) return recent.id;
  uint32_t found =
      numbers.folder_by_hash.find(key.hash, [&](uint32_t id) { return folder_is(numbers, id, key.text); });
  return found == 0 ? 0 : remember_folder(numbers, key, found);
}

// The number of a folder path (its components split at each "/", empty ones kept, so the text
// comes back byte for byte); 0 where the store has none and `add` is false.
uint32_t folder_number(Numbers& numbers, Connection& db, HashedText key, bool add) {
  if (uint32_t found = known_folder(numbers, key)) return found;
  std::string_view text = key.text;
  auto found_now = [&](uint32_t id) {
    // `read_new_numbers` fills only `folder_ids`, so a folder read from the store is first found
    // by its components and from then on by its whole text.
    numbers.folder_by_hash.add(key.hash, id);
    return remember_folder(numbers, key, id);
  };
  // A folder not found before mostly lies in one that was: its parent's number, then its name.
  if (size_t slash = text.rfind('/'); slash != std::string_view::npos) {
    // With "/a/b" known, "/a/b/c" takes one name and one folder lookup instead of a walk over four
    // components.
    if (uint32_t parent = known_folder(numbers, HashedText(text.substr(0, slash)))) {
      uint32_t name = name_number(numbers, db, HashedText(text.substr(slash + 1)), add);
      uint32_t id = name == 0 ? 0 : child_folder(numbers, db, parent, name, add);
      return id == 0 ? 0 : found_now(id);
    }
  }
  // Walks down from the top: "/a/b" is the empty name, then "a" in it, then "b" in that. Only the
  // last folder is entered by its whole text. Without `add`, the first component the tables lack
  // ends the walk with nothing written.
  uint32_t parent = 0;
  for (size_t start = 0;;) {
    size_t end = text.find('/', start);
    std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    uint32_t name = name_number(numbers, db, HashedText(part), add);
    if (name == 0) return 0;
    parent = child_folder(numbers, db, parent, name, add);
    if (parent == 0) return 0;
    if (end == std::string_view::npos) return found_now(parent);
    start = end + 1;
  }
}

}  // namespace

std::optional<PathNumbers> path_numbers(Numbers& numbers, Connection& db, std::string_view path, bool add) {
  PathNumbers out;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    // "/x" lies in the folder with the empty text, which has a number of its own; folder 0 is left
    // to paths without a "/".
    out.folder = folder_number(numbers, db, HashedText(path.substr(0, slash)), add);
    if (out.folder == 0) return std::nullopt;
    path.remove_prefix(slash + 1);
  }
  out.name = name_number(numbers, db, HashedText(path), add);
  if (out.name == 0) return std::nullopt;
  return out;
}

// Gives an empty text both for 0 and for the folder at the root, so a caller has to tell these
// apart by the number.
std::string folder_text(Numbers& numbers, Connection& db, uint64_t id) {
  std::vector<uint32_t> parts;
  for (uint64_t at = id; at != 0;) {
    // Another process may have added the folder since the last read, so the store is asked once
    // more before the number counts as missing.
    if (at >= numbers.folders.size() || numbers.folders[at].name == 0) read_new_numbers(numbers, db);
    // A slot with name 0 is a gap, and more parts than folders means the parents form a circle.
    // During a refresh this error leads to a store made anew.
    if (at >= numbers.folders.size() || numbers.folders[at].name == 0 ||
        parts.size() > numbers.folders.size()) {
      throw SqliteError("media index folder missing", SQLITE_CORRUPT);
    }
    parts.push_back(numbers.folders[at].name);
    at = numbers.folders[at].parent;
  }
  std::string text;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part != parts.rbegin()) text += '/';
    text += name_text(numbers, db, *part);
  }
  return text;
}

// Writes the folder count, the folders' numbers, then one number for each path, in order and with
// repeats kept. Texts the store lacks are inserted on the way. An empty list becomes a single 0,
// which differs from the null stored for a list that couldn't be read.
std::string encode_media(Numbers& numbers, Connection& db, const SplitList& list) {
  std::string out;
  out.reserve(2 + list.folders.size() * 3 + list.paths.size() * 3);
  size_t count = list.folders.size();
  put_varint(out, count);
  for (const auto& folder : list.folders)
    put_varint(out, folder.slash ? folder_number(numbers, db, list.hashed(folder.text), true) : 0);
  for (const auto& path : list.paths) {
    // Name and place share one number: with 2 folders, name 7 in place 1 gives 7 * 2 + 1 = 15, and
    // dividing by 2 gives back 7, remainder 1. This works because a place is always below the
    // count.
    put_varint(out, static_cast<uint64_t>(name_number(numbers, db, list.hashed(path.name), true)) * count +
                        path.place);
  }
  return out;
}

}  // namespace vellora::media_detail
