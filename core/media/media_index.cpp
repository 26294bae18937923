#include "core/media/media_index.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/base/cores.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/daw/daw.h"
#include "core/formats/rpp.h"
#include "core/library/scan.h"
#include "core/media/rpp_paths.h"
#include "core/parse/ableton_media.h"
#include "core/parse/dispatch.h"
#include "core/parse/summary.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Large enough for every catalogued session.
constexpr uint32_t kAllSessions = 1000000;

// The store holds each path component once in `names` and each folder once in `folders`, as
// its parent folder's number (0: none) and its name's number, so a folder path costs a few
// bytes however deep it is. A session is keyed by its folder and name; its media list is a
// blob of varints (see `encode_media`), NULL where the media couldn't be listed. Nothing
// indexes the text: the numbers are looked up in memory.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS names (id INTEGER PRIMARY KEY, text BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS folders (id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, "
    "name INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions (folder INTEGER NOT NULL, name INTEGER NOT NULL, "
    "stamp INTEGER NOT NULL, size INTEGER NOT NULL, media BLOB, PRIMARY KEY (folder, name)) WITHOUT ROWID";

// The store's layout, in `PRAGMA user_version`. A store of another layout (the whole lists of
// paths kept as text before) is made anew: its lists are derived data, read again in one pass.
constexpr int kStoreVersion = 2;

// Rows written per transaction while refreshing, so a second process using the same file waits
// for short stretches only.
constexpr size_t kRowsPerCommit = 500;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

int64_t layout_version(Connection& db) {
  auto version = db.prepare("PRAGMA user_version");
  version.step();
  return version.column_int64(0);
}

// The tables and their version are made in one transaction, looked at again once it holds the
// write lock: a second process opening the file at the same moment sees both or neither.
void make_schema(Connection& db) {
  if (layout_version(db) == kStoreVersion) return;
  db.execute_batch("BEGIN IMMEDIATE");
  try {
    if (layout_version(db) != kStoreVersion) {
      auto tables = db.prepare("SELECT count(*) FROM sqlite_master");
      tables.step();
      if (tables.column_int64(0) != 0) throw SqliteError("media index of another layout", SQLITE_MISMATCH);
      db.execute_batch(kSchema);
      db.execute_batch("PRAGMA user_version = " + std::to_string(kStoreVersion));
    }
    db.execute_batch("COMMIT");
  } catch (...) {
    db.execute_batch("ROLLBACK");
    throw;
  }
}

Connection open_store(const fs::path& file) {
  Connection db(file, kOpenFlags);
  db.set_busy_timeout(std::chrono::seconds(5));
  // A cache: whatever a crash loses costs a session being read again, never a user's data.
  db.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  make_schema(db);
  // Reading the tables finds a file that is no database or is damaged.
  auto check = db.prepare("SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM folders)");
  check.step();
  return db;
}

Connection open_memory_store() {
  Connection db(":memory:", kOpenFlags);
  make_schema(db);
  return db;
}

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

void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// The next varint of `bytes` from `at`; a blob cut short is a damaged store.
uint64_t take_varint(std::string_view bytes, size_t& at) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) break;
    auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw SqliteError("media index list cut short", SQLITE_CORRUPT);
}

uint64_t pair_key(uint32_t high, uint32_t low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Text with its hash, so the looking threads can hash what the writing thread looks up.
struct HashedText {
  std::string_view text;
  size_t hash;
  explicit HashedText(std::string_view of) : text(of), hash(std::hash<std::string_view>{}(of)) {}
  HashedText(std::string_view of, size_t hashed) : text(of), hash(hashed) {}
};

// Numbers found by a hash of what they stand for, in one flat table probed in order: a
// library's pass looks names and folders up millions of times, and a node per entry would cost
// a cache miss each. The table keeps no keys: the caller's `same` checks a candidate number
// against the text or pair it stands for, where the numbers keep those anyway.
class NumberTable {
 public:
  template <typename Same>
  uint32_t find(size_t hash, Same same) const {
    if (slots_.empty()) return 0;
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.id == 0) return 0;
      if (slot.hash == hash && same(slot.id)) return slot.id;
    }
  }
  void add(size_t hash, uint32_t id) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(hash, id);
    ++count_;
  }

 private:
  struct Slot {
    size_t hash = 0;
    // 0: empty (no number is 0).
    uint32_t id = 0;
  };
  void place(size_t hash, uint32_t id) {
    size_t at = hash & mask_;
    while (slots_[at].id != 0) at = (at + 1) & mask_;
    slots_[at] = Slot{hash, id};
  }
  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<size_t>(1024, slots_.size() * 2)));
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id != 0) place(slot.hash, slot.id);
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// A folder's parent and name numbers, mixed: the pair's hash in the folders' table.
size_t pair_hash(uint64_t pair) {
  pair ^= pair >> 33;
  pair *= 0xff51afd7ed558ccdULL;
  pair ^= pair >> 33;
  pair *= 0xc4ceb9fe1a85ec53ULL;
  return static_cast<size_t>(pair ^ (pair >> 33));
}

}  // namespace

// The numbers of the store read so far. Names are kept in a deque so the texts the tables'
// checks read stay put as it grows. Number 0 is "none" in both.
struct MediaIndex::Numbers {
  struct Folder {
    uint32_t parent = 0;
    uint32_t name = 0;
  };
  std::deque<std::string> names = std::deque<std::string>(1);
  NumberTable name_ids;
  std::vector<Folder> folders = std::vector<Folder>(1);
  // Folders by their parent's number and their name's.
  NumberTable folder_ids;
  // Folders by the hash of their whole text, checked against their names: one look instead of
  // one per component, without a copy of each folder's text.
  NumberTable folder_by_hash;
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

namespace {

using Numbers = MediaIndex::Numbers;

uint32_t checked_number(int64_t id) {
  if (id <= 0 || id > static_cast<int64_t>(UINT32_MAX)) {
    throw SqliteError("media index number out of range", SQLITE_CORRUPT);
  }
  return static_cast<uint32_t>(id);
}

// Reads the numbers the store holds beyond those already read: others' writes, or the whole
// tables the first time.
void read_new_numbers(Numbers& numbers, Connection& db) {
  {
    auto rows = db.cached("SELECT id, text FROM names WHERE id >= ?1 ORDER BY id");
    rows->bind_all(static_cast<int64_t>(numbers.names.size()));
    while (rows->step()) {
      uint32_t id = checked_number(rows->column_int64(0));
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
    return id;
  }
  numbers.names.emplace_back(text);
  numbers.name_ids.add(key.hash, id);
  return id;
}

// Whether folder `id` is spelled `text`, read from its last component up.
bool folder_is(const Numbers& numbers, uint32_t id, std::string_view text) {
  for (size_t depth = 0; id != 0 && id < numbers.folders.size() && depth < numbers.folders.size(); ++depth) {
    const Numbers::Folder& folder = numbers.folders[id];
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
    numbers.folder_by_hash.add(key.hash, id);
    return remember_folder(numbers, key, id);
  };
  // A folder not found before mostly lies in one that was: its parent's number, then its name.
  if (size_t slash = text.rfind('/'); slash != std::string_view::npos) {
    if (uint32_t parent = known_folder(numbers, HashedText(text.substr(0, slash)))) {
      uint32_t name = name_number(numbers, db, HashedText(text.substr(slash + 1)), add);
      uint32_t id = name == 0 ? 0 : child_folder(numbers, db, parent, name, add);
      return id == 0 ? 0 : found_now(id);
    }
  }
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

// A path as its folder's number (0 for a path without "/") and its last component's number.
struct PathNumbers {
  uint32_t folder = 0;
  uint32_t name = 0;
};

// The numbers of a path; none where the store lacks one of them and `add` is false.
std::optional<PathNumbers> path_numbers(Numbers& numbers, Connection& db, std::string_view path, bool add) {
  PathNumbers out;
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    out.folder = folder_number(numbers, db, HashedText(path.substr(0, slash)), add);
    if (out.folder == 0) return std::nullopt;
    path.remove_prefix(slash + 1);
  }
  out.name = name_number(numbers, db, HashedText(path), add);
  if (out.name == 0) return std::nullopt;
  return out;
}

const std::string& name_text(Numbers& numbers, Connection& db, uint64_t id) {
  if (id == 0 || id >= numbers.names.size()) read_new_numbers(numbers, db);
  if (id == 0 || id >= numbers.names.size()) throw SqliteError("media index name missing", SQLITE_CORRUPT);
  return numbers.names[static_cast<size_t>(id)];
}

// The text of a folder, from its root down.
std::string folder_text(Numbers& numbers, Connection& db, uint64_t id) {
  std::vector<uint32_t> parts;
  for (uint64_t at = id; at != 0;) {
    if (at >= numbers.folders.size() || numbers.folders[at].name == 0) read_new_numbers(numbers, db);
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

// A session's media list made ready for the store on a looking thread: each distinct folder
// once, each path as its folder's place and its name, texts hashed. The writing thread then only
// looks the numbers up, and the list's many small strings are freed where they were made.
struct SplitList {
  // A stretch of `text` and its hash: places rather than views, since moving a short string
  // moves its characters.
  struct Piece {
    size_t at;
    size_t size;
    size_t hash;
  };
  struct Folder {
    Piece text;
    // False for the one "folder" of paths without a "/".
    bool slash;
  };
  struct Path {
    uint32_t place;
    Piece name;
  };
  std::string text;
  std::vector<Folder> folders;
  std::vector<Path> paths;

  std::string_view view(const Piece& piece) const {
    return std::string_view(text).substr(piece.at, piece.size);
  }
  HashedText hashed(const Piece& piece) const { return HashedText(view(piece), piece.hash); }
  Piece add(std::string_view part) {
    Piece piece{text.size(), part.size(), std::hash<std::string_view>{}(part)};
    text += part;
    return piece;
  }
  void add_path(std::string_view whole) {
    size_t slash = whole.rfind('/');
    bool has_slash = slash != std::string_view::npos;
    std::string_view folder = has_slash ? whole.substr(0, slash) : std::string_view();
    std::string_view name = has_slash ? whole.substr(slash + 1) : whole;
    // A session's media sit in a few folders: a look along them beats hashing each path's.
    uint32_t place = 0;
    while (place < folders.size() &&
           !(folders[place].slash == has_slash && view(folders[place].text) == folder)) {
      ++place;
    }
    if (place == folders.size()) folders.push_back({add(folder), has_slash});
    paths.push_back({place, add(name)});
  }
};

SplitList split_list(const std::vector<std::string>& media) {
  SplitList list;
  size_t total = 0;
  for (const auto& path : media) total += path.size();
  list.text.reserve(total);
  list.paths.reserve(media.size());
  for (const auto& path : media) list.add_path(path);
  return list;
}

// A media list as stored: the number of distinct folders, their numbers in the order first
// used, then each path (in order, repeats kept) as name * folders + the folder's place among
// them. A session's media sit in a few folders, so most paths take a byte or two.
std::string encode_media(Numbers& numbers, Connection& db, const SplitList& list) {
  std::string out;
  out.reserve(2 + list.folders.size() * 3 + list.paths.size() * 3);
  size_t count = list.folders.size();
  put_varint(out, count);
  for (const auto& folder : list.folders)
    put_varint(out, folder.slash ? folder_number(numbers, db, list.hashed(folder.text), true) : 0);
  for (const auto& path : list.paths) {
    put_varint(out, static_cast<uint64_t>(name_number(numbers, db, list.hashed(path.name), true)) * count +
                        path.place);
  }
  return out;
}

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

std::string entry_key(std::string_view text) {
  // Most paths are spelled with single separators and none at the end: their key is their text.
  if (text.find("//") == std::string::npos && (text.size() < 2 || text.back() != '/'))
    return std::string(text);
  std::string key;
  for (const auto& part : fs::path(text)) {
    if (part.empty()) continue;
    if (!key.empty() && key != "/") key += '/';
    key += part.native();
  }
  return key;
}

std::optional<Daw> session_daw(const fs::path& session) {
  if (auto daw = daw_for_file(session)) return daw;
  return daw_for_bundle(session);
}

// The largest file read as a session, as the session readers cap it.
constexpr uint64_t kMaxSessionBytes = uint64_t{512} << 20;

// A REAPER project read through the one opening that also gave its status.
struct OpenedProject {
  struct stat status {};
  // The whole file when it could be read within the cap and is UTF-8 text; none otherwise.
  std::optional<std::string> text;
};

// Opens a project the index doesn't hold yet and reads it whole, where the path names a
// regular file that can be opened; otherwise none, and the caller looks at the path instead.
// One opening instead of a status call and then an opening: reading every project is what a
// cold build does.
std::optional<OpenedProject> open_project(const fs::path& session) {
  // Not blocking on open: a FIFO in place of the project is only looked at, never read.
  int fd = ::open(session.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  OpenedProject opened;
  if (::fstat(fd, &opened.status) != 0 || !S_ISREG(opened.status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  uint64_t size = static_cast<uint64_t>(opened.status.st_size);
  if (size <= kMaxSessionBytes) {
    // Read on past the size the status gave, for a file that grew meanwhile.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    bool failed = false;
    for (;;) {
      if (got == bytes.size()) {
        if (bytes.size() > kMaxSessionBytes) {
          failed = true;
          break;
        }
        bytes.resize(bytes.size() + (1 << 16));
      }
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (!failed && got <= kMaxSessionBytes && is_valid_utf8(bytes)) opened.text = std::move(bytes);
  }
  ::close(fd);
  return opened;
}

// The media paths a REAPER project's text names, resolved against its folder.
std::vector<std::string> reaper_media(const fs::path& session, std::string_view text) {
  std::vector<std::string> media;
  std::string folder = session_folder(session.native()).native();
  for (const auto& written : rpp_file_paths(text)) media.push_back(resolve_media_path_text(folder, written));
  return media;
}

// As `split_list(reaper_media(...))`, straight from the text: no string for each path on the way.
SplitList split_reaper_media(const fs::path& session, std::string_view text) {
  SplitList list;
  std::string folder = session_folder(session.native()).native();
  std::string path;
  each_rpp_file_path(text, [&](std::string_view written) {
    path.clear();
    append_resolved_media_path(path, folder, written);
    list.add_path(path);
  });
  return list;
}

// The session's media paths as text, resolved as `resolve_media_path` resolves them; kept as
// text because every use of them (the stored list, the keys) is text. `opened` is the project
// already read by `open_project`, if it was.
std::optional<std::vector<std::string>> list_media(const fs::path& session, const OpenedProject* opened) {
  if (opened) {
    if (!opened->text) return std::nullopt;
    try {
      return reaper_media(session, *opened->text);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::optional<Daw> daw = session_daw(session);
  if (!daw || *daw == Daw::pro_tools) return std::nullopt;
  try {
    std::vector<std::string> media;
    if (*daw == Daw::reaper) {
      media = reaper_media(session, read_rpp_text(session));
    } else if (*daw == Daw::ableton) {
      // The set's file references alone, without the rest of its summary or a look at each file.
      media = live_set_media_paths(session.native());
    } else {
      for (auto& ref : parse_session_file(*daw, session.native()).media) media.push_back(std::move(ref.path));
    }
    return media;
  } catch (const std::exception&) {
    // A session that can't be read has no media list; its folder is then kept from moves.
    return std::nullopt;
  }
}

// A session's stamp and size as the index holds them.
struct Stamp {
  uint64_t stamp;
  uint64_t size;
};

// What a look at one session found, before the index is touched.
struct SessionLook {
  // The session has no status: it is gone.
  bool gone = false;
  bool bundle = false;
  uint64_t stamp = 0;
  uint64_t size = 0;
  // The session changed since the index read it, or the index never did: `listed` is new.
  bool read_now = false;
  std::optional<std::vector<std::string>> listed;
  // `listed` made ready for the store, where the answer needs no list; `listed` is then let go.
  std::optional<SplitList> split;
  // What the look threw, thrown again where the look is used.
  std::exception_ptr failure;
};

// Looks at a session: its status, and where the index's entry (`known`, if any) doesn't match
// it, its media list, made ready for the store; the list itself is kept with `keep_list`.
SessionLook look_at(const fs::path& session, const std::optional<Stamp>& known, bool keep_list) {
  SessionLook look;
  try {
    std::optional<OpenedProject> opened;
    if (!known && daw_for_file(session) == Daw::reaper) opened = open_project(session);
    struct stat st {};
    if (opened) {
      st = opened->status;
    } else if (::stat(session.c_str(), &st) != 0) {
      look.gone = true;
      return look;
    }
    look.bundle = S_ISDIR(st.st_mode);
    // A file's stamp comes from the status just read (as `file_modified_secs` gives it).
    look.stamp = look.bundle ? bundle_modified_secs(session)
                             : static_cast<uint64_t>(std::max<int64_t>(0, st.st_mtim.tv_sec));
    look.size = look.bundle ? 0 : static_cast<uint64_t>(st.st_size);
    if (!known || known->stamp != look.stamp || known->size != look.size) {
      look.read_now = true;
      if (opened && !keep_list) {
        // A project read just now, whose list only goes to the store.
        if (opened->text) {
          try {
            look.split = split_reaper_media(session, *opened->text);
          } catch (const std::exception&) {
            // As for any project that can't be read: no list.
          }
        }
      } else {
        look.listed = list_media(session, opened ? &*opened : nullptr);
        if (look.listed) look.split = split_list(*look.listed);
        if (!keep_list) look.listed.reset();
      }
    }
  } catch (...) {
    look.failure = std::current_exception();
  }
  return look;
}

// Sessions looked at in runs of this many: one run is looked at while the one before is written.
constexpr size_t kLookRun = 128;

// Threads looking at sessions ahead of the index: a few, as the machine allows, one core left
// for the caller, which writes the index and builds the answer. None for a short list.
unsigned look_threads(size_t sessions) {
  if (sessions <= kLookRun) return 0;
  unsigned cores = usable_cores();
  return std::clamp(cores > 1 ? cores - 1 : 0u, 0u, 3u);
}

// Runs the jobs of one run at a time on a few threads while the caller goes on: `begin` hands
// them out, `finish` has the caller take the jobs not yet taken and returns once every job is
// done. Without threads, `finish` runs them all. Jobs must not throw.
class LookThreads {
 public:
  explicit LookThreads(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned n = 0; n < threads; ++n) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No more threads to be had: those started, or the caller alone, do the looking.
        break;
      }
    }
  }
  ~LookThreads() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    for (auto& worker : workers_) worker.join();
  }
  LookThreads(const LookThreads&) = delete;
  LookThreads& operator=(const LookThreads&) = delete;

  void begin(size_t count, std::function<void(size_t)> job) {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    count_ = count;
    next_.store(0);
    busy_ = workers_.size();
    ++run_;
    if (!workers_.empty()) wake_.notify_all();
  }

  void finish() {
    take();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  void take() {
    for (size_t n; (n = next_.fetch_add(1)) < count_;) job_(n);
  }

  void work() {
    (void)pthread_setname_np(pthread_self(), "media-look");
    std::unique_lock lock(mutex_);
    for (uint64_t seen = 0;;) {
      wake_.wait(lock, [&] { return stopping_ || run_ != seen; });
      if (stopping_) return;
      seen = run_;
      lock.unlock();
      take();
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  uint64_t run_ = 0;
  size_t busy_ = 0;
  std::function<void(size_t)> job_;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
};

// Brings the index up to date with `sessions`, dropping every other entry; with `want_users`
// also returns who uses what.
MediaUsers refresh_index(MediaIndex& index, const std::vector<std::string_view>& sessions, bool want_users) {
  Connection& db = index.store();
  Numbers& numbers = index.numbers();
  read_new_numbers(numbers, db);
  // Sessions by their folder's and name's numbers.
  std::unordered_map<uint64_t, Stamp> stored;
  {
    auto rows = db.prepare("SELECT folder, name, stamp, size FROM sessions");
    while (rows.step()) {
      stored.emplace(
          pair_key(static_cast<uint32_t>(rows.column_int64(0)), static_cast<uint32_t>(rows.column_int64(1))),
          Stamp{static_cast<uint64_t>(rows.column_int64(2)), static_cast<uint64_t>(rows.column_int64(3))});
    }
  }
  // A session's folder and name numbers as one; 0 where the store has none (no name is 0).
  auto numbered = [&](const std::string& key) -> uint64_t {
    auto ids = path_numbers(numbers, db, key, false);
    return ids ? pair_key(ids->folder, ids->name) : 0;
  };
  // The numbers of each session the store has numbers for; the others are new to it.
  std::vector<uint64_t> ids(sessions.size());
  if (!stored.empty()) {
    for (size_t i = 0; i < sessions.size(); ++i) ids[i] = numbered(entry_key(sessions[i]));
  }

  WriteBatch batch(db);
  auto drop = [&](uint64_t id) {
    db.execute_cached("DELETE FROM sessions WHERE folder = ?1 AND name = ?2", static_cast<int64_t>(id >> 32),
                      static_cast<int64_t>(id & UINT32_MAX));
    batch.row_written();
  };
  {
    std::unordered_set<uint64_t> given;
    for (uint64_t id : ids) {
      if (id != 0) given.insert(id);
    }
    for (const auto& [id, stamp] : stored) {
      if (!given.contains(id)) drop(id);
    }
  }

  MediaUsers result;
  if (want_users) {
    // Reserved whole, so the views in `added` stay put.
    result.sessions.reserve(sessions.size());
    result.users.reserve(std::max(index.last_media_keys(), sessions.size() * 4));
  }
  std::unordered_set<std::string_view> added;

  // The entries as they were, for the looks: the threads read these while the index changes.
  std::vector<std::optional<Stamp>> known_before(sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (ids[i] == 0) continue;
    if (auto known = stored.find(ids[i]); known != stored.end()) known_before[i] = known->second;
  }
  // Two runs of looks: the threads fill one while the other is written.
  std::vector<SessionLook> looks[2];
  LookThreads lookers(look_threads(sessions.size()));
  auto begin_run = [&](size_t from) {
    size_t count = std::min(kLookRun, sessions.size() - from);
    std::vector<SessionLook>& run = looks[(from / kLookRun) % 2];
    // The run's looks from before are let go where each is replaced, on the looking threads,
    // rather than all at once here on the writing one.
    run.resize(count);
    lookers.begin(count, [&run, &sessions, &known_before, from, want_users](size_t n) {
      run[n] = look_at(fs::path(sessions[from + n]), known_before[from + n], want_users);
    });
  };
  if (!sessions.empty()) begin_run(0);

  for (size_t i = 0; i < sessions.size(); ++i) {
    if (i % kLookRun == 0) {
      lookers.finish();
      if (i + kLookRun < sessions.size()) begin_run(i + kLookRun);
    }
    SessionLook& look = looks[(i / kLookRun) % 2][i % kLookRun];
    if (look.failure) std::rethrow_exception(look.failure);
    std::string_view session = sessions[i];
    // A session given twice was numbered by its first time. Against an empty store (a first
    // pass) nothing is known, so the numbers are only looked up once they're written.
    std::string key = ids[i] != 0 ? std::string() : entry_key(session);
    uint64_t id = ids[i] != 0 ? ids[i] : stored.empty() ? 0 : numbered(key);
    auto known = id != 0 ? stored.find(id) : stored.end();
    if (look.gone) {
      if (known != stored.end()) {
        drop(id);
        stored.erase(known);
      }
      continue;
    }
    bool bundle = look.bundle;
    uint64_t stamp = look.stamp;
    uint64_t size = look.size;
    // A session given twice is looked at twice; where the first time wrote it, the second
    // writes the same again: `stored` keeps only what the refresh began with, which for a
    // library's first pass is nothing, rather than a second copy of every session's numbers.
    bool read_now = look.read_now &&
                    !(known != stored.end() && known->second.stamp == stamp && known->second.size == size);
    std::optional<std::vector<std::string>>& listed = look.listed;
    if (read_now) {
      batch.open();
      if (id == 0) {
        PathNumbers made = *path_numbers(numbers, db, key, true);
        id = pair_key(made.folder, made.name);
      }
      auto write = db.cached(
          "INSERT OR REPLACE INTO sessions (folder, name, stamp, size, media) VALUES (?1, ?2, ?3, ?4, ?5)");
      write->bind_all(static_cast<int64_t>(id >> 32), static_cast<int64_t>(id & UINT32_MAX),
                      static_cast<int64_t>(stamp), static_cast<int64_t>(size));
      if (look.split) {
        write->bind_blob(5, encode_media(numbers, db, *look.split));
      } else {
        write->bind(5, nullptr);
      }
      write->run();
      batch.row_written();
      if (known != stored.end()) known->second = Stamp{stamp, size};
    }
    if (!want_users) continue;

    // The session's text as `path_text` gives it, without building a path.
    std::string text = to_valid_utf8(session);
    if (added.contains(text)) continue;
    const auto me = static_cast<uint32_t>(result.sessions.size());
    added.insert(result.sessions.emplace_back(std::move(text)));
    auto use = [&](std::string media_key) {
      std::vector<uint32_t>& users = result.users[std::move(media_key)];
      if (users.empty() || users.back() != me) users.push_back(me);
    };
    bool readable = false;
    if (read_now) {
      readable = listed.has_value();
      if (readable) {
        for (auto& media : *listed) use(path_text_key(std::move(media)));
      }
    } else if (id != 0) {
      // The stored list, read as text: no path is built for it.
      auto row = db.cached("SELECT media FROM sessions WHERE folder = ?1 AND name = ?2");
      row->bind_all(static_cast<int64_t>(id >> 32), static_cast<int64_t>(id & UINT32_MAX));
      if (row->step() && !row->is_null(0)) {
        readable = true;
        std::string bytes = row->column_blob(0);
        decode_media(numbers, db, bytes, [&](std::string_view media) { use(path_text_key(media)); });
      }
      row->reset();
    }
    if (!readable) {
      fs::path session_path(session);
      fs::path folder = bundle ? session_path
                               : (session_path.has_parent_path() ? session_path.parent_path() : session_path);
      result.unreadable.push_back(path_key(folder));
    }
  }
  batch.finish();
  if (want_users) index.remember_media_keys(result.users.size());
  std::sort(result.unreadable.begin(), result.unreadable.end());
  result.unreadable.erase(std::unique(result.unreadable.begin(), result.unreadable.end()),
                          result.unreadable.end());
  return result;
}

// As `refresh_index`, with the numbers read for it let go afterwards: they are read again in
// one query, and an idle application keeps no copy of the library's folders. Where the refresh
// fails, numbers written in its rolled-back transaction are forgotten with the rest.
MediaUsers refresh_once(MediaIndex& index, const std::vector<std::string_view>& sessions, bool want_users) {
  try {
    MediaUsers users = refresh_index(index, sessions, want_users);
    index.forget_numbers();
    return users;
  } catch (...) {
    index.forget_numbers();
    throw;
  }
}

// As `refresh_index`; a cache that fails while in use (a damaged file, a full disk) is made
// anew and the refresh runs once more, reading every session.
MediaUsers refresh_or_rebuild(MediaIndex& index, const std::vector<std::string_view>& sessions,
                              bool want_users) {
  try {
    return refresh_once(index, sessions, want_users);
  } catch (const SqliteError&) {
    index.start_over();
    return refresh_once(index, sessions, want_users);
  }
}

}  // namespace

MediaIndex::MediaIndex() = default;

MediaIndex::MediaIndex(fs::path file) : file_(std::move(file)) {}

MediaIndex::~MediaIndex() = default;

Connection& MediaIndex::store() {
  if (store_) return *store_;
  if (file_) {
    try {
      store_.emplace(open_store(*file_));
      return *store_;
    } catch (const std::exception&) {
      // A damaged or foreign file: the cache is made anew below.
    }
    start_over();
    return *store_;
  }
  store_.emplace(open_memory_store());
  return *store_;
}

void MediaIndex::start_over() {
  forget_numbers();
  store_.reset();
  if (file_) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_->native() + suffix, ignored);
    try {
      store_.emplace(open_store(*file_));
      return;
    } catch (const std::exception&) {
      // The data folder takes no file: the cache lives in memory for this run.
    }
  }
  store_.emplace(open_memory_store());
}

std::optional<MediaIndexEntry> MediaIndex::find(const std::string& key) {
  Connection& db = store();
  Numbers& known = numbers();
  read_new_numbers(known, db);
  auto ids = path_numbers(known, db, key, false);
  if (!ids) return std::nullopt;
  auto row = db.cached("SELECT stamp, size, media FROM sessions WHERE folder = ?1 AND name = ?2");
  row->bind_all(static_cast<int64_t>(ids->folder), static_cast<int64_t>(ids->name));
  if (!row->step()) return std::nullopt;
  MediaIndexEntry entry{static_cast<uint64_t>(row->column_int64(0)),
                        static_cast<uint64_t>(row->column_int64(1)), std::nullopt};
  if (!row->is_null(2)) {
    entry.media.emplace();
    std::string bytes = row->column_blob(2);
    decode_media(known, db, bytes,
                 [&](std::string_view path) { entry.media->emplace_back(std::string(path)); });
  }
  return entry;
}

size_t MediaIndex::size() {
  auto row = store().prepare("SELECT count(*) FROM sessions");
  row.step();
  return static_cast<size_t>(row.column_int64(0));
}

void MediaIndex::clear() {
  forget_numbers();
  store().execute_batch("DELETE FROM sessions; DELETE FROM folders; DELETE FROM names");
}

MediaIndex::Numbers& MediaIndex::numbers() {
  if (!numbers_) numbers_ = std::make_unique<Numbers>();
  return *numbers_;
}

void MediaIndex::forget_numbers() {
  numbers_.reset();
}

std::vector<std::string> MediaUsers::users_of(const std::string& key) const {
  std::vector<std::string> out;
  auto found = users.find(key);
  if (found == users.end()) return out;
  out.reserve(found->second.size());
  for (uint32_t at : found->second) out.push_back(sessions.at(at));
  return out;
}

void MediaUsers::add_user(const std::string& key, const std::string& session) {
  auto at = std::find(sessions.begin(), sessions.end(), session);
  if (at == sessions.end()) at = sessions.insert(sessions.end(), session);
  const auto position = static_cast<uint32_t>(at - sessions.begin());
  std::vector<uint32_t>& list = users[key];
  auto place = std::lower_bound(list.begin(), list.end(), position);
  if (place == list.end() || *place != position) list.insert(place, position);
}

uint64_t bundle_modified_secs(const fs::path& folder) {
  return static_cast<uint64_t>(std::max<int64_t>(0, newest_modified_secs(folder)));
}

std::optional<MediaIndexEntry> media_index_entry(MediaIndex& index, const fs::path& session) {
  return index.find(entry_key(session.native()));
}

MediaUsers scan_session_media(MediaIndex& index, const std::vector<fs::path>& sessions) {
  std::vector<std::string_view> texts;
  texts.reserve(sessions.size());
  for (const auto& session : sessions) texts.emplace_back(session.native());
  return refresh_or_rebuild(index, texts, true);
}

std::vector<fs::path> catalogued_session_paths(Connection& db) {
  // Every session in the order the empty session search gives them (newest first), reading
  // the path alone.
  std::vector<fs::path> paths;
  auto statement = db.cached("SELECT path FROM sessions ORDER BY modified DESC, rowid LIMIT ?1");
  statement->bind_all(static_cast<int64_t>(kAllSessions));
  while (statement->step()) paths.emplace_back(statement->column_text(0));
  return paths;
}

MediaUsers load_media_usage(Connection& db, std::mutex& lock, MediaIndex& index) {
  std::vector<fs::path> sessions = catalogued_session_paths(db);
  std::lock_guard guard(lock);
  return scan_session_media(index, sessions);
}

void media_index_pass(const fs::path& db_path, std::mutex& lock, MediaIndex& index) {
  try {
    // The paths back to back in blocks of a megabyte, in the table's order: the pass answers
    // nothing, and a library's paths as path objects (each with its parts), or as a string
    // each, would take several times the memory. A block is never grown past what it
    // reserved, so the views into it stay put. The catalogue's connection and its cache are
    // let go before the sessions are read.
    std::vector<std::string> blocks;
    std::vector<std::string_view> sessions;
    {
      Connection db = open_catalogue(db_path);
      auto statement = db.prepare("SELECT path FROM sessions LIMIT ?1");
      statement.bind_all(static_cast<int64_t>(kAllSessions));
      while (statement.step()) {
        std::string_view path = statement.column_text_view(0);
        if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < path.size()) {
          blocks.emplace_back().reserve(std::max<size_t>(size_t{1} << 20, path.size()));
        }
        std::string& block = blocks.back();
        size_t at = block.size();
        block += path;
        sessions.push_back(std::string_view(block).substr(at, path.size()));
      }
    }
    std::lock_guard guard(lock);
    (void)refresh_or_rebuild(index, sessions, false);
  } catch (const std::exception&) {
    // The pass is silent: the commands that need the index fill it themselves.
  }
}

}  // namespace vellora
