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

// One row per session: its stamp and size when read, whether its media could be listed, and the
// list as each path followed by a NUL (which no path contains).
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS media (key TEXT PRIMARY KEY, stamp INTEGER NOT NULL, "
    "size INTEGER NOT NULL, readable INTEGER NOT NULL, paths BLOB NOT NULL) WITHOUT ROWID";

// Rows written per transaction while refreshing, so a second process using the same file waits
// for short stretches only.
constexpr size_t kRowsPerCommit = 500;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// A session's row holds its whole media list, often over a kilobyte: pages this large keep most
// rows whole in one page, where the default 4 KiB pages put nearly every row's end on an
// overflow page of its own. Takes effect only where the store is made; a file made before
// keeps its pages.
constexpr std::string_view kPageSize = "PRAGMA page_size = 16384";

Connection open_store(const fs::path& file) {
  Connection db(file, kOpenFlags);
  db.set_busy_timeout(std::chrono::seconds(5));
  // A cache: whatever a crash loses costs a session being read again, never a user's data.
  db.execute_batch(kPageSize);
  db.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  db.execute_batch(kSchema);
  // Reading the table finds a file that is no database or is damaged.
  auto check = db.prepare("SELECT count(*) FROM media");
  check.step();
  return db;
}

Connection open_memory_store() {
  Connection db(":memory:", kOpenFlags);
  db.execute_batch(kPageSize);
  db.execute_batch(kSchema);
  return db;
}

std::string join_paths(const std::vector<std::string>& paths) {
  size_t total = 0;
  for (const auto& path : paths) total += path.size() + 1;
  std::string out;
  out.reserve(total);
  for (const auto& path : paths) {
    out += path;
    out += '\0';
  }
  return out;
}

template <typename Visit>
void for_each_stored_path(std::string_view bytes, Visit visit) {
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    visit(bytes.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<fs::path> split_paths(std::string_view bytes) {
  std::vector<fs::path> out;
  for_each_stored_path(bytes, [&](std::string_view path) { out.emplace_back(std::string(path)); });
  return out;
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
  void row_written() {
    if (!db_.in_transaction()) db_.execute_batch("BEGIN");
    if (++rows_ % kRowsPerCommit == 0) db_.execute_batch("COMMIT");
  }
  void finish() {
    if (db_.in_transaction()) db_.execute_batch("COMMIT");
  }

 private:
  Connection& db_;
  size_t rows_ = 0;
};

std::string entry_key(const fs::path& session) {
  const std::string& text = session.native();
  // Most paths are spelled with single separators and none at the end: their key is their text.
  if (text.find("//") == std::string::npos && (text.size() < 2 || text.back() != '/')) return text;
  std::string key;
  for (const auto& part : session) {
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
  // What the look threw, thrown again where the look is used.
  std::exception_ptr failure;
};

// Looks at a session: its status, and where the index's entry (`known`, if any) doesn't match
// it, its media list.
SessionLook look_at(const fs::path& session, const std::optional<Stamp>& known) {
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
      look.listed = list_media(session, opened ? &*opened : nullptr);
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
MediaUsers refresh_index(MediaIndex& index, const std::vector<fs::path>& sessions, bool want_users) {
  Connection& db = index.store();
  std::unordered_map<std::string, Stamp> stored;
  {
    auto rows = db.prepare("SELECT key, stamp, size FROM media");
    while (rows.step()) {
      stored.emplace(rows.column_text(0), Stamp{static_cast<uint64_t>(rows.column_int64(1)),
                                                static_cast<uint64_t>(rows.column_int64(2))});
    }
  }
  std::vector<std::string> keys;
  keys.reserve(sessions.size());
  for (const auto& session : sessions) keys.push_back(entry_key(session));

  WriteBatch batch(db);
  {
    std::unordered_set<std::string_view> given(keys.begin(), keys.end());
    for (const auto& [key, stamp] : stored) {
      if (given.contains(key)) continue;
      db.execute_cached("DELETE FROM media WHERE key = ?1", key);
      batch.row_written();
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
    if (auto known = stored.find(keys[i]); known != stored.end()) known_before[i] = known->second;
  }
  // Two runs of looks: the threads fill one while the other is written.
  std::vector<SessionLook> looks[2];
  LookThreads lookers(look_threads(sessions.size()));
  auto begin_run = [&](size_t from) {
    size_t count = std::min(kLookRun, sessions.size() - from);
    std::vector<SessionLook>& run = looks[(from / kLookRun) % 2];
    run.assign(count, SessionLook{});
    lookers.begin(count, [&run, &sessions, &known_before, from](size_t n) {
      run[n] = look_at(sessions[from + n], known_before[from + n]);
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
    const fs::path& session = sessions[i];
    const std::string& key = keys[i];
    auto known = stored.find(key);
    if (look.gone) {
      if (known != stored.end()) {
        db.execute_cached("DELETE FROM media WHERE key = ?1", key);
        batch.row_written();
        stored.erase(known);
      }
      continue;
    }
    bool bundle = look.bundle;
    uint64_t stamp = look.stamp;
    uint64_t size = look.size;
    // A session given twice is looked at twice: the second time the index already holds what
    // the first look found.
    bool read_now = look.read_now &&
                    !(known != stored.end() && known->second.stamp == stamp && known->second.size == size);
    std::optional<std::vector<std::string>>& listed = look.listed;
    if (read_now) {
      auto write = db.cached(
          "INSERT OR REPLACE INTO media (key, stamp, size, readable, paths) VALUES (?1, ?2, ?3, ?4, ?5)");
      write->bind_all(key, static_cast<int64_t>(stamp), static_cast<int64_t>(size),
                      static_cast<int64_t>(listed ? 1 : 0));
      write->bind_blob(5, listed ? join_paths(*listed) : std::string());
      write->run();
      batch.row_written();
      stored.insert_or_assign(key, Stamp{stamp, size});
    }
    if (!want_users) continue;

    std::string text = path_text(session);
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
    } else {
      // The stored list, read as text: no path is built for it.
      auto row = db.cached("SELECT readable, paths FROM media WHERE key = ?1");
      row->bind_all(key);
      if (row->step() && row->column_int64(0) != 0) {
        readable = true;
        std::string paths = row->column_blob(1);
        for_each_stored_path(paths, [&](std::string_view media) { use(path_text_key(media)); });
      }
      row->reset();
    }
    if (!readable) {
      fs::path folder = bundle ? session : (session.has_parent_path() ? session.parent_path() : session);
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

// As `refresh_index`; a cache that fails while in use (a damaged file, a full disk) is made
// anew and the refresh runs once more, reading every session.
MediaUsers refresh_or_rebuild(MediaIndex& index, const std::vector<fs::path>& sessions, bool want_users) {
  try {
    return refresh_index(index, sessions, want_users);
  } catch (const SqliteError&) {
    index.start_over();
    return refresh_index(index, sessions, want_users);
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
  auto row = store().cached("SELECT stamp, size, readable, paths FROM media WHERE key = ?1");
  row->bind_all(key);
  if (!row->step()) {
    row->reset();
    return std::nullopt;
  }
  MediaIndexEntry entry{static_cast<uint64_t>(row->column_int64(0)),
                        static_cast<uint64_t>(row->column_int64(1)), std::nullopt};
  if (row->column_int64(2) != 0) entry.media = split_paths(row->column_blob(3));
  row->reset();
  return entry;
}

size_t MediaIndex::size() {
  auto row = store().prepare("SELECT count(*) FROM media");
  row.step();
  return static_cast<size_t>(row.column_int64(0));
}

void MediaIndex::clear() {
  store().execute("DELETE FROM media");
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
  return index.find(entry_key(session));
}

MediaUsers scan_session_media(MediaIndex& index, const std::vector<fs::path>& sessions) {
  return refresh_or_rebuild(index, sessions, true);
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
    Connection db = open_catalogue(db_path);
    std::vector<fs::path> sessions = catalogued_session_paths(db);
    std::lock_guard guard(lock);
    (void)refresh_or_rebuild(index, sessions, false);
  } catch (const std::exception&) {
    // The pass is silent: the commands that need the index fill it themselves.
  }
}

}  // namespace vellora
