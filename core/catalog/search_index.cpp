#include "core/catalog/search_index.h"

#include <malloc.h>
#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"

namespace vellora {

namespace {

// An index holding more than this many entries per row (plus the slack) is made again: the
// entries of changed and removed rows stay behind until then.
constexpr int64_t kStaleFactor = 2;
constexpr int64_t kStaleSlack = 1000;
// More trigrams than this make the index query longer without making it much narrower.
constexpr size_t kMaxTrigrams = 24;

int64_t count_rows(Connection& db, const char* sql) {
  auto query = db.prepare(sql);
  return query.step() ? query.column_int64(0) : 0;
}

// Drops and makes again one index from its table when it holds far more entries than rows.
void rebuild_if_stale(Connection& db, const char* index, const char* table, const char* definition,
                      const char* fill) {
  int64_t entries = count_rows(db, (std::string("SELECT COUNT(*) FROM ") + index).c_str());
  int64_t rows = count_rows(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str());
  if (entries <= rows * kStaleFactor + kStaleSlack) return;
  // Deleting the entries one by one would read each one back; a new table is far quicker.
  db.execute_batch(std::string("DROP TABLE ") + index + ";\n" + definition + ";\n" + fill + ";");
}

// The byte length of each character of valid UTF-8 text; empty when the text is not valid.
std::vector<size_t> character_starts(std::string_view text) {
  std::vector<size_t> starts;
  if (!is_valid_utf8(text)) return starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

namespace {

// Rows moved into the index per transaction: tokenizing a few thousand rows takes tens of
// milliseconds, so another writer never waits long behind the bulk step of a large scan.
constexpr int64_t kRowsPerStep = 4000;

// Moves the noted rows up to the noted row `last` into the index.
void move_pending(Connection& db, int64_t last) {
  db.execute_cached(
      "INSERT INTO session_search(path, name, dir)\n"
      "  SELECT path, name, dir FROM sessions WHERE path IN (SELECT key FROM search_pending WHERE kind = 's' "
      "AND rowid <= ?1)",
      last);
  db.execute_cached(
      "INSERT INTO project_search(id, meta_json)\n"
      "  SELECT id, meta_json FROM projects WHERE id IN (SELECT key FROM search_pending WHERE kind = 'p' AND "
      "rowid <= ?1)",
      last);
  db.execute_cached("DELETE FROM search_pending WHERE rowid <= ?1", last);
}

void rebuild_stale(Connection& db) {
  rebuild_if_stale(db, "session_search", "sessions",
                   "CREATE VIRTUAL TABLE session_search USING fts5(path UNINDEXED, name, dir, "
                   "tokenize = 'trigram', detail = 'none')",
                   "INSERT INTO session_search(path, name, dir) SELECT path, name, dir FROM sessions");
  rebuild_if_stale(db, "project_search", "projects",
                   "CREATE VIRTUAL TABLE project_search USING fts5(id UNINDEXED, meta_json, "
                   "tokenize = 'trigram', detail = 'none')",
                   "INSERT INTO project_search(id, meta_json) SELECT id, meta_json FROM projects");
}

// Runs `body` in a transaction of its own.
template <typename F>
void in_transaction(Connection& db, F&& body) {
  db.execute_batch("BEGIN IMMEDIATE");
  try {
    body();
    db.execute_batch("COMMIT");
  } catch (...) {
    try {
      db.execute_batch("ROLLBACK");
    } catch (...) {
      // The first error is the one worth passing on; SQLite rolls back when the connection closes.
    }
    throw;
  }
}

}  // namespace

namespace {

// Lock errors that another connection causes and that pass on their own: the lock held past
// the busy timeout (SQLITE_BUSY), a table locked by a connection of the same cache
// (SQLITE_LOCKED), and the write-ahead log's index changing under the reader again and again
// while many connections write at once (SQLITE_PROTOCOL).
bool transient_lock_error(const std::exception& e) {
  const auto* sqlite = dynamic_cast<const SqliteError*>(&e);
  if (sqlite == nullptr) return false;
  int code = sqlite->primary_code();
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_PROTOCOL;
}

// Waits between tries of a step that met a transient lock error; doubled each time, about 1.5 s
// in all before the error is passed on.
constexpr std::chrono::milliseconds kFirstLockRetry{25};
constexpr int kLockRetries = 6;

// Runs `step` again while it fails with a transient lock error, a few times with growing waits.
template <typename F>
void retrying_locks(F&& step) {
  auto wait = kFirstLockRetry;
  for (int attempt = 1;; ++attempt) {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      if (attempt > kLockRetries || !transient_lock_error(e)) throw;
    }
    std::this_thread::sleep_for(wait);
    wait *= 2;
  }
}

// Moves the waiting rows into the index step by step until none are left or `go_on` says stop
// between steps; then makes a stale index again.
void refresh_in_steps(Connection& db, const std::function<bool()>& go_on) {
  int64_t waiting = 0;
  if (db.in_transaction()) {
    // The caller's transaction can't be tried again from here: its own error handling decides.
    if (count_rows(db, "SELECT EXISTS (SELECT 1 FROM search_pending)") == 0) return;
    move_pending(db, std::numeric_limits<int64_t>::max());
    rebuild_stale(db);
    return;
  }
  retrying_locks([&] { waiting = count_rows(db, "SELECT EXISTS (SELECT 1 FROM search_pending)"); });
  if (waiting == 0) return;
  bool more = true;
  while (more) {
    if (!go_on()) return;
    retrying_locks([&] {
      in_transaction(db, [&] {
        // The last noted row of this step: the step's own, or the last of all when fewer are left.
        auto step_end = db.cached("SELECT rowid FROM search_pending ORDER BY rowid LIMIT 1 OFFSET ?1");
        step_end->bind(1, kRowsPerStep - 1);
        int64_t last = std::numeric_limits<int64_t>::max();
        more = step_end->step();
        if (more) last = step_end->column_int64(0);
        move_pending(db, last);
      });
    });
  }
  retrying_locks([&] { in_transaction(db, [&] { rebuild_stale(db); }); });
}

// The one background refresher of the process and the catalogues waiting for it.
struct Refresher {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::string> waiting;  // catalogue files, each at most once, oldest request first
  std::string current;               // the catalogue being refreshed; empty between catalogues
  int failures = 0;                  // refreshes in a row that failed, of any catalogue
  bool running = false;
  bool stopping = false;
};

// A refresh that failed is tried again after this, doubled for each failure in a row, up to
// this many times; after that its rows wait for the next write to ask again.
constexpr std::chrono::milliseconds kRefreshAgainAfter{500};
constexpr int kRefreshTries = 5;

Refresher& refresher() {
  // Never destroyed: the detached thread may still be using it while the process ends.
  static auto* shared = new Refresher;
  return *shared;
}

void run_refresher() {
#ifdef __linux__
  // Named for the system's tools, which would otherwise show it under the scan that started it.
  (void)pthread_setname_np(pthread_self(), "search-index");
#endif
  Refresher& r = refresher();
  std::unique_lock lock(r.mutex);
  while (!r.waiting.empty() && !r.stopping) {
    r.current = r.waiting.front();
    r.waiting.erase(r.waiting.begin());
    std::string path = r.current;
    lock.unlock();
    try {
      // Without SQLITE_OPEN_CREATE: a catalogue deleted meanwhile is not made again empty.
      Connection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
      db.set_busy_timeout(kCatalogueBusyTimeout);
      refresh_in_steps(db, [&r] {
        std::lock_guard stop_lock(r.mutex);
        return !r.stopping;
      });
      lock.lock();
      r.failures = 0;
    } catch (const std::exception& e) {
      // The rows stay waiting, and the search checks them directly meanwhile; the refresh is
      // done again later rather than left to whichever write comes next.
      log_error("updating the search index: ", e);
      lock.lock();
      if (++r.failures < kRefreshTries) {
        if (std::find(r.waiting.begin(), r.waiting.end(), path) == r.waiting.end()) r.waiting.push_back(path);
        r.idle.wait_for(lock, kRefreshAgainAfter * (1 << (r.failures - 1)), [&r] { return r.stopping; });
      } else {
        r.failures = 0;
      }
    }
    r.current.clear();
  }
  r.running = false;
  r.idle.notify_all();
  lock.unlock();
  // Tokenizing a large scan's rows leaves tens of megabytes freed in this thread's arena, which
  // the allocator keeps resident unless asked.
  malloc_trim(0);
}

// Queues the catalogue for the background refresher, starting it when none runs; false when
// it could not be started (the caller then refreshes itself).
bool ask_refresher(const std::string& path) {
  Refresher& r = refresher();
  std::lock_guard lock(r.mutex);
  if (r.stopping) return true;  // the process is ending; the rows wait for its next start
  if (std::find(r.waiting.begin(), r.waiting.end(), path) == r.waiting.end()) r.waiting.push_back(path);
  if (r.running) return true;
  try {
    std::thread(run_refresher).detach();
  } catch (const std::system_error&) {
    r.waiting.erase(std::remove(r.waiting.begin(), r.waiting.end(), path), r.waiting.end());
    return false;
  }
  r.running = true;
  return true;
}

bool refresher_busy_with(const std::string& path) {
  Refresher& r = refresher();
  std::lock_guard lock(r.mutex);
  return r.current == path || std::find(r.waiting.begin(), r.waiting.end(), path) != r.waiting.end();
}

}  // namespace

void refresh_search_index(Connection& db) {
  refresh_in_steps(db, [] { return true; });
}

void refresh_search_index_soon(Connection& db) {
  const char* file = db.in_transaction() ? nullptr : sqlite3_db_filename(db.handle(), "main");
  std::string path = file ? file : "";
  if (!path.empty()) {
    bool many = count_rows(db, ("SELECT COUNT(*) FROM (SELECT 1 FROM search_pending LIMIT " +
                                std::to_string(kRowsPerStep + 1) + ")")
                                   .c_str()) > kRowsPerStep;
    // While the refresher works on this catalogue, refreshing here too would only make the two
    // wait for each other's steps.
    if ((many || refresher_busy_with(path)) && ask_refresher(path)) return;
  }
  refresh_search_index(db);
}

bool wait_for_search_index_refresher(std::chrono::milliseconds timeout) {
  Refresher& r = refresher();
  std::unique_lock lock(r.mutex);
  return r.idle.wait_for(lock, timeout, [&r] { return !r.running; });
}

void stop_search_index_refresher(std::chrono::milliseconds timeout) {
  Refresher& r = refresher();
  std::unique_lock lock(r.mutex);
  r.stopping = true;
  r.idle.notify_all();  // a refresher waiting to try again stops waiting
  r.idle.wait_for(lock, timeout, [&r] { return !r.running; });
}

std::optional<std::string> trigram_query(std::string_view text) {
  // A NUL would end the text early in the tokenizer's hands.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<size_t> starts = character_starts(text);
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(text.size());
  size_t count = starts.size() - 3;  // trigrams in the text
  std::vector<std::string> trigrams;
  // Spread over the whole text when there are too many: any subset still names every match.
  size_t step = count > kMaxTrigrams ? (count + kMaxTrigrams - 1) / kMaxTrigrams : 1;
  for (size_t i = 0; i < count; i += step) {
    std::string trigram(text.substr(starts[i], starts[i + 3] - starts[i]));
    if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) trigrams.push_back(trigram);
  }
  if ((count - 1) % step != 0) {
    std::string last(text.substr(starts[count - 1], starts[count + 2] - starts[count - 1]));
    if (std::find(trigrams.begin(), trigrams.end(), last) == trigrams.end()) trigrams.push_back(last);
  }
  std::string query;
  for (const auto& trigram : trigrams) {
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char c : trigram) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  }
  return query;
}

}  // namespace vellora
