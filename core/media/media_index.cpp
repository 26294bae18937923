#include "core/media/media_index.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/library/scan.h"
#include "core/media/look_threads.h"
#include "core/media/media_numbers.h"
#include "core/media/media_store.h"
#include "core/media/session_look.h"

namespace vellora {

namespace fs = std::filesystem;

using namespace media_detail;

namespace {

// Large enough for every catalogued session.
constexpr uint32_t kAllSessions = 1000000;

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
