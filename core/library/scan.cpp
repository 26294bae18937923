#include "core/library/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <unordered_map>

#include "core/base/cores.h"
#include "core/base/fsutil.h"
#include "core/base/log.h"
#include "core/base/path_key.h"
#include "core/base/random.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/search_index.h"
#include "core/daw/daw.h"
#include "core/library/folder_available.h"
#include "core/library/folder_lister.h"
#include "core/library/notes.h"
#include "core/library/roots.h"
#include "core/library/running_scans.h"
#include "core/library/scan_rules.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

bool ignore_progress(uint64_t, uint32_t, const fs::path&) {
  return true;
}

namespace {

// Folders deeper than this below the root are reported but not entered.
constexpr int kMaxDepth = 14;
constexpr uint64_t kProgressEvery = 400;
// New or changed session rows are written this many at a time.
constexpr size_t kSessionsPerWrite = 32;
// The page cache of a scanning connection, in KiB (negative, as SQLite counts it).
constexpr int64_t kScanCacheSize = -32768;
constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

// Threads reading listings ahead of a walk: a few, as the machine allows, one core left for the
// walk itself.
unsigned lister_threads() {
  unsigned cores = usable_cores();
  return std::clamp(cores > 1 ? cores - 1 : 0u, 0u, 3u);
}

int64_t stat_mtime(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec;
}

// Groups the scan's writes into short transactions. A caller that already holds a
// transaction keeps it: then every write simply joins the caller's.
class WriteGroup {
 public:
  WriteGroup(Connection& db, const ScanOptions& options)
      : db_(db), options_(options), enabled_(!db.in_transaction()) {
    if (!enabled_) return;
    // Scan rows can always be made again from the disk, so the scan's commits need not
    // wait for the disk; the write-ahead log keeps the catalogue whole either way.
    synchronous_ = swap_pragma("synchronous", 1, "NORMAL");
    // Copying the log back into the file every thousand pages costs a scan more than the
    // writes themselves; one copy at the end does the same work once.
    autocheckpoint_ = swap_pragma("wal_autocheckpoint", 0, "0");
    // Each row write fires the search index's triggers, so SQLite keeps a statement journal to
    // undo that one statement; past a few pages it spills to a temporary file, which made
    // every write of a long transaction a file write. Kept in memory, it stays small.
    temp_store_ = swap_pragma_if(
        "temp_store", [](int64_t v) { return v != 2; }, "MEMORY");
    // The pages of a growing catalogue's indexes are written again and again during a scan; a
    // larger page cache keeps them instead of reading them back. Set back (and the pages
    // given back) at the end.
    // A size in pages (positive) is left as it is: someone chose it.
    cache_size_ = swap_pragma_if(
        "cache_size", [](int64_t v) { return v < 0 && v > kScanCacheSize; }, std::to_string(kScanCacheSize));
  }
  ~WriteGroup() {
    try {
      finish();
    } catch (...) {
      try {
        if (db_.in_transaction()) db_.execute_batch("ROLLBACK");
      } catch (...) {
        // A destructor can't report it; SQLite rolls back an open transaction itself when
        // the connection closes, and the scan's rows can be made again from the disk.
      }
    }
    try {
      if (synchronous_ > 1) db_.execute_batch("PRAGMA synchronous = " + std::to_string(synchronous_));
    } catch (...) {
      // The setting only speeds the scan's commits; keeping it costs durability of scan rows
      // alone, which the next scan makes again.
    }
    try {
      if (temp_store_ != kUnset) db_.execute_batch("PRAGMA temp_store = " + std::to_string(temp_store_));
      if (cache_size_ != kUnset) db_.execute_batch("PRAGMA cache_size = " + std::to_string(cache_size_));
    } catch (...) {
      // Both only trade memory for speed; kept, they cost the connection memory until it closes.
    }
    try {
      if (autocheckpoint_ > 0) {
        db_.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(autocheckpoint_));
        truncate_log();
        db_.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
      }
    } catch (...) {
      // The next commit of any connection copies the log back instead.
    }
  }

  // A large scan leaves a log many times the catalogue's size, which the next start of the
  // program would read through in full before serving; copied back and cut to nothing, it
  // costs nothing. Only when no one is reading or writing at that moment: no one waits for it.
  void truncate_log() {
    int64_t timeout = -1;
    {
      auto query = db_.prepare("PRAGMA busy_timeout");
      if (query.step()) timeout = query.column_int64(0);
    }
    if (timeout < 0) return;
    db_.execute_batch("PRAGMA busy_timeout = 0");
    try {
      db_.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const std::exception&) {
      // Busy: someone was using the log; the passive copy after this still does its part.
    }
    db_.execute_batch("PRAGMA busy_timeout = " + std::to_string(timeout));
  }

  // The setting's value before, after setting it to `value` when it was above `above`;
  // -1 when it could not be read or set.
  int64_t swap_pragma(const std::string& name, int64_t above, const std::string& value) {
    try {
      int64_t before = -1;
      auto query = db_.prepare("PRAGMA " + name);
      if (query.step()) before = query.column_int64(0);
      if (before > above) db_.execute_batch("PRAGMA " + name + " = " + value);
      return before;
    } catch (const std::exception&) {
      return -1;
    }
  }

  // The setting's value before, after setting it to `value` when `change` says so for it;
  // kUnset when nothing was changed.
  template <typename Change>
  int64_t swap_pragma_if(const std::string& name, Change change, const std::string& value) {
    try {
      auto query = db_.prepare("PRAGMA " + name);
      if (!query.step()) return kUnset;
      int64_t before = query.column_int64(0);
      if (!change(before)) return kUnset;
      db_.execute_batch("PRAGMA " + name + " = " + value);
      return before;
    } catch (const std::exception&) {
      return kUnset;
    }
  }

  void before_write() {
    if (!enabled_ || open_) return;
    db_.execute_batch("BEGIN IMMEDIATE");
    open_ = true;
    rows_ = 0;
    began_ = SteadyClock::now();
  }

  void after_write(uint32_t rows = 1) {
    if (!open_) return;
    rows_ += rows;
    if (rows_ >= options_.rows_per_transaction || SteadyClock::now() - began_ >= options_.transaction_time) {
      finish();
    }
  }

  // True when a transaction has been open long enough to end between entries.
  bool due() const { return open_ && SteadyClock::now() - began_ >= options_.transaction_time; }

  void finish() {
    if (!open_) return;
    open_ = false;
    db_.execute_batch("COMMIT");
  }

 private:
  Connection& db_;
  const ScanOptions& options_;
  bool enabled_;
  int64_t synchronous_ = -1;
  int64_t autocheckpoint_ = -1;
  int64_t temp_store_ = kUnset;
  int64_t cache_size_ = kUnset;
  bool open_ = false;
  uint32_t rows_ = 0;
  SteadyClock::time_point began_;
};

// A project row as the catalogue held it before the scan; `found` once the walk reached it.
struct StoredProject {
  std::string path;
  std::string meta_json;
  bool found = false;
};

// Every field of a session row but its path, as one string of length-prefixed parts, so
// two rows compare equal exactly when their fields are equal.
class RowFields {
 public:
  void text(std::optional<std::string_view> value) {
    uint32_t size = value ? static_cast<uint32_t>(value->size()) : kNull;
    bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (value) bytes_.append(*value);
  }
  void number(std::optional<int64_t> value) {
    bytes_ += value ? '1' : '0';
    int64_t n = value.value_or(0);
    bytes_.append(reinterpret_cast<const char*>(&n), sizeof n);
  }
  std::string& bytes() { return bytes_; }
  const std::string& bytes() const { return bytes_; }

 private:
  static constexpr uint32_t kNull = 0xFFFFFFFF;
  std::string bytes_;
};

void append_row_fields(RowFields& out, const SessionRow& row) {
  out.text(row.daw);
  out.text(row.name);
  out.text(row.base_name);
  out.number(row.version ? std::optional<int64_t>(*row.version) : std::nullopt);
  out.text(row.dir);
  out.number(static_cast<int64_t>(row.size));
  out.number(row.modified);
  out.text(row.project_id ? std::optional<std::string_view>(*row.project_id) : std::nullopt);
  out.text(row.unit_folder ? std::optional<std::string_view>(*row.unit_folder) : std::nullopt);
}

// The session rows under the root before the scan, held compactly (a rescan of a large
// library reads every one of them): each row's path and fields in one shared buffer.
class KnownSessions {
 public:
  // The columns `load` reads, in its order.
  static constexpr const char* kColumns =
      "path, daw, name, base_name, version, dir, size, modified, project_id, unit_folder";

  void load(Statement& rows) {
    while (rows.step()) {
      auto optional_text = [&](int column) {
        return rows.is_null(column) ? std::nullopt
                                    : std::optional<std::string_view>(rows.column_text_view(column));
      };
      Entry entry;
      std::string_view path = rows.column_text_view(0);
      entry.path_at = fields_.bytes().size();
      entry.path_size = path.size();
      fields_.bytes().append(path);
      entry.fields_at = fields_.bytes().size();
      fields_.text(rows.column_text_view(1));
      fields_.text(rows.column_text_view(2));
      fields_.text(rows.column_text_view(3));
      fields_.number(rows.is_null(4) ? std::nullopt : std::optional<int64_t>(rows.column_uint32(4)));
      fields_.text(rows.column_text_view(5));
      fields_.number(rows.column_int64(6));
      fields_.number(rows.column_int64(7));
      fields_.text(optional_text(8));
      fields_.text(optional_text(9));
      entry.fields_size = fields_.bytes().size() - entry.fields_at;
      entries_.push_back(entry);
    }
  }

  // Marks the stored row of `row.path` found; true when it holds exactly these fields.
  bool find_unchanged(const SessionRow& row) {
    std::optional<size_t> at = index_of(row.path);
    if (!at) return false;
    Entry& entry = entries_[*at];
    entry.found = true;
    RowFields fields;
    append_row_fields(fields, row);
    return fields.bytes() == std::string_view(fields_.bytes()).substr(entry.fields_at, entry.fields_size);
  }

  // True when the walk found the stored row of `path`.
  bool found(std::string_view path) {
    std::optional<size_t> at = index_of(path);
    return at && entries_[*at].found;
  }

  // Calls `f` with the path of every stored row the walk did not find.
  template <typename F>
  void for_each_not_found(F&& f) const {
    for (const auto& entry : entries_) {
      if (!entry.found) f(path_of(entry));
    }
  }

 private:
  struct Entry {
    size_t path_at = 0;
    size_t path_size = 0;
    size_t fields_at = 0;
    size_t fields_size = 0;
    bool found = false;
  };
  std::string_view path_of(const Entry& entry) const {
    return std::string_view(fields_.bytes()).substr(entry.path_at, entry.path_size);
  }

  // The rows arrive in the order of the path index, and the walk lists each folder in name order,
  // so the row the walk asks for next is nearly always the one after the last it found: looked at
  // first, it spares the walk a hash lookup per session (a cache miss each, on a large library
  // the walk's largest cost after the listings). Any other row is found through the index by path,
  // built the first time one is asked for.
  std::optional<size_t> index_of(std::string_view path) {
    if (next_ < entries_.size() && path_of(entries_[next_]) == path) return next_++;
    if (!indexed_) {
      by_path_.reserve(entries_.size());
      for (size_t i = 0; i < entries_.size(); ++i) by_path_.emplace(path_of(entries_[i]), i);
      indexed_ = true;
    }
    auto at = by_path_.find(path);
    if (at == by_path_.end()) return std::nullopt;
    next_ = at->second + 1;
    return at->second;
  }

  RowFields fields_;
  std::vector<Entry> entries_;
  size_t next_ = 0;  // the row after the last one asked for
  bool indexed_ = false;
  std::unordered_map<std::string_view, size_t> by_path_;
};

// Thrown inside the walk to end the scan with the failed state.
struct ScanFailed {
  Error error;
};

// The catalogue row of a session whose status is known (`st` null: not looked at yet).
SessionRow session_row(const fs::path& path, std::string_view daw_key, const Owner* owner,
                       const struct stat* st);

// What the rows of the files directly in one folder share, worked out once per folder.
struct FolderRows {
  std::string prefix;  // the folder's path as bytes, ready for a name to be appended
  std::string dir;     // the `dir` of each row
  const Owner* owner;
  std::optional<std::string> unit_folder;
};

FolderRows folder_rows(const fs::path& folder, const Owner* owner);

// The row of the file `name` in the folder, from the status the walk read.
SessionRow file_row(const FolderRows& folder, const std::string& name, std::string_view daw_key,
                    const struct stat* st);

std::optional<std::string> bundle_key(const fs::path& path) {
  if (auto daw = daw_for_bundle(path)) return std::string(daw_info(*daw).key);
  return std::nullopt;
}

class Walk {
 public:
  Walk(Connection& db, const fs::path& root, int64_t generation, const ScanProgress& progress,
       bool reports_progress, const ScanOptions& options)
      : db_(db),
        root_(root),
        generation_(generation),
        progress_(progress),
        reports_progress_(reports_progress),
        writes_(db, options) {}

  ScanSummary run() {
    auto start = SteadyClock::now();
    ScanSummary summary;
    if (!folder_available(root_)) {
      summary.state = ScanState::offline;
      return summary;
    }
    library_roots_ = library_root_paths(db_);
    // The listings are read ahead while the stored rows load and while the walk writes.
    lister_.emplace(lister_threads(), kMaxDepth, [this](const fs::path& folder) {
      return !is_skipped_folder(folder, library_roots_) && !daw_for_bundle(folder);
    });
    lister_->start(root_);
    try {
      load_known_sessions();
      known_loaded_ = true;
    } catch (const std::exception&) {
      // Every row is then simply written again, and the rows not written are the ones to prune.
      known_ = KnownSessions();
      known_projects_.clear();
    }
    std::optional<Owner> enclosing = enclosing_project();
    try {
      // The root itself is followed when it is a link; it was listed above, so it is a folder.
      visit_folder(root_, 0, enclosing ? &*enclosing : nullptr);
      lister_.reset();  // nothing more is read ahead once the walk is over
      commit();
      if (!stopped_ && folder_available(root_)) {
        if (known_loaded_) {
          prune_not_found();
        } else {
          pruned_ = static_cast<uint32_t>(prune_unseen(db_, path_text(root_), generation_, keep_));
        }
      }
    } catch (ScanFailed& failed) {
      try {
        writes_.finish();
      } catch (...) {
        // The scan has already failed; its first error is the one worth reporting.
      }
      summary.state = ScanState::failed;
      summary.error = std::move(failed.error);
      summary.projects = projects_;
      summary.sessions = sessions_;
      return summary;
    } catch (const std::exception& e) {
      try {
        writes_.finish();
      } catch (...) {
        // The scan has already failed; its first error is the one worth reporting.
      }
      summary.state = ScanState::failed;
      summary.error = Error(error_text(e));
      summary.projects = projects_;
      summary.sessions = sessions_;
      return summary;
    }
    progress_(visited_, sessions_, root_);
    auto elapsed = SteadyClock::now() - start;
    summary.millis =
        elapsed.count() < 0
            ? 0
            : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    summary.projects = projects_;
    summary.sessions = sessions_;
    summary.pruned = pruned_;
    return summary;
  }

 private:
  std::optional<Owner> enclosing_project() {
    fs::path at = root_;
    while (at.has_relative_path()) {
      fs::path parent = at.parent_path();
      if (parent == at) break;
      at = parent;
      if (has_project_record(at)) {
        try {
          return Owner{at, read_project_meta(at)};
        } catch (const std::exception&) {
          return std::nullopt;
        }
      }
    }
    return std::nullopt;
  }

  // Runs one write after the session rows waiting to be written.
  template <typename F>
  void write(F&& body) {
    write_sessions();
    write_rows(body, 1);
  }

  template <typename F>
  void write_rows(F&& body, uint32_t rows) {
    try {
      writes_.before_write();
      body();
      writes_.after_write(rows);
    } catch (const Error& e) {
      throw ScanFailed{e};
    } catch (const std::exception& e) {
      throw ScanFailed{Error(e.what())};
    }
  }

  void store_session(const SessionRow& row) {
    // A row unchanged since the last scan is not written at all: the walk remembers that it
    // found it, and only the rows it did not find are pruned at the end.
    if (known_.find_unchanged(row)) {
      ++left_unwritten_;
    } else {
      unwritten_.push_back(row);
      if (unwritten_.size() >= kSessionsPerWrite) write_sessions();
    }
    ++sessions_;
  }

  void write_sessions() {
    if (unwritten_.empty()) return;
    write_rows([&] { upsert_sessions(db_, unwritten_, generation_); },
               static_cast<uint32_t>(unwritten_.size()));
    unwritten_.clear();
  }

  // Ends the open transaction with every row waiting written.
  void commit() {
    write_sessions();
    writes_.finish();
  }

  // Removes the rows the catalogue held under the root before the scan that the walk did not
  // find, except those inside folders it could not read. A row another writer has written
  // since the scan began (a later generation) stays.
  void prune_not_found() {
    auto kept = [&](std::string_view path) {
      return std::any_of(keep_.begin(), keep_.end(),
                         [&](const std::string& k) { return path_inside(path, k); });
    };
    known_.for_each_not_found([&](std::string_view path) {
      if (kept(path)) return;
      write([&] {
        pruned_ += static_cast<uint32_t>(
            db_.execute_cached("DELETE FROM sessions WHERE path = ?1 AND seen < ?2", path, generation_));
      });
    });
    for (const auto& [id, stored] : known_projects_) {
      if (stored.found || kept(stored.path)) continue;
      write([&, &id = id, &stored = stored] {
        pruned_ += static_cast<uint32_t>(db_.execute_cached(
            "DELETE FROM projects WHERE id = ?1 AND path = ?2 AND seen < ?3", id, stored.path, generation_));
      });
    }
    commit();
    prune_written_meanwhile(kept);
  }

  // Another writer (an earlier scan still finishing, say) may have added rows under the root
  // after they were loaded, with an older generation. The walk did not find them, so they are
  // as stale as the rows it knew of. Normally the older rows are exactly the ones found
  // unchanged, which one count shows without reading them.
  template <typename Kept>
  void prune_written_meanwhile(const Kept& kept) {
    auto [lower, upper] = path_range_below(path_text(root_));
    auto older_projects =
        db_.prepare("SELECT id, path FROM projects WHERE path >= ?1 AND path < ?2 AND seen < ?3");
    older_projects.bind_all(lower, upper, generation_);
    std::vector<std::pair<std::string, std::string>> stale_projects;
    while (older_projects.step()) {
      std::string id = older_projects.column_text(0);
      std::string path = older_projects.column_text(1);
      auto stored = known_projects_.find(id);
      if (stored != known_projects_.end() && stored->second.found && stored->second.path == path) continue;
      if (!kept(path)) stale_projects.emplace_back(std::move(id), std::move(path));
    }
    for (const auto& [id, path] : stale_projects) {
      write([&, &id = id, &path = path] {
        pruned_ += static_cast<uint32_t>(db_.execute_cached(
            "DELETE FROM projects WHERE id = ?1 AND path = ?2 AND seen < ?3", id, path, generation_));
      });
    }

    auto older = db_.prepare("SELECT count(*) FROM sessions WHERE path >= ?1 AND path < ?2 AND seen < ?3");
    older.bind_all(lower, upper, generation_);
    if (older.step() && older.column_int64(0) > static_cast<int64_t>(left_unwritten_)) {
      auto rows = db_.prepare("SELECT path FROM sessions WHERE path >= ?1 AND path < ?2 AND seen < ?3");
      rows.bind_all(lower, upper, generation_);
      std::vector<std::string> stale;
      while (rows.step()) {
        std::string_view path = rows.column_text_view(0);
        if (!known_.found(path) && !kept(path)) stale.emplace_back(path);
      }
      for (const auto& path : stale) {
        write([&] {
          pruned_ += static_cast<uint32_t>(
              db_.execute_cached("DELETE FROM sessions WHERE path = ?1 AND seen < ?2", path, generation_));
        });
      }
    }
    commit();
  }

  // The session rows under the root before this scan, to tell which ones changed.
  void load_known_sessions() {
    auto [lower, upper] = path_range_below(path_text(root_));
    auto statement = db_.prepare(std::string("SELECT ") + KnownSessions::kColumns +
                                 " FROM sessions WHERE path >= ?1 AND path < ?2 ORDER BY path");
    statement.bind_all(lower, upper);
    known_.load(statement);
    auto projects = db_.prepare("SELECT id, path, meta_json FROM projects WHERE path >= ?1 AND path < ?2");
    projects.bind_all(lower, upper);
    while (projects.step()) {
      known_projects_.emplace(projects.column_text(0),
                              StoredProject{projects.column_text(1), projects.column_text(2), false});
    }
  }

  // Counts one entry of `folder` (the folder itself for the root); false when the
  // progress callback asks to stop.
  bool count(const fs::path& folder) {
    ++visited_;
    if (visited_ % kProgressEvery == 0) {
      // A caller's callback may take its time; the catalogue is not kept locked meanwhile.
      if (reports_progress_) commit();
      if (!progress_(visited_, sessions_, folder)) {
        stopped_ = true;
        return false;
      }
    }
    return true;
  }

  // A folder entry (or the root at level 0): counted, registered when it is a
  // project, entered unless it is a bundle or lies at the depth limit.
  void visit_folder(const fs::path& path, int level, const Owner* owner) {
    if (level > 0 && is_skipped_folder(path, library_roots_)) return;
    if (!count(level > 0 ? path.parent_path() : path)) return;
    if (auto key = bundle_key(path)) {
      store_session(session_row(path, *key, owner, nullptr));
      return;
    }
    Listing listing = lister_->take(path, level);
    // A folder that cannot be read (in part or at all) keeps the rows below it.
    if (!listing.opened || !listing.complete) keep_.push_back(path_text(path));
    bool listed = listing.opened;
    std::optional<Owner> project;
    // Only a folder holding ".vellora" can be a project; the listing tells without a look.
    bool may_be_project = !listed;
    for (const auto& e : listing.entries) may_be_project = may_be_project || e.name == ".vellora";
    if (may_be_project && has_project_record(path)) {
      bool enter = true;
      project = register_project(path, enter);
      if (!enter) return;
    }
    if (level >= kMaxDepth || !listed) return;
    if (writes_.due()) commit();
    const Owner* inner = project ? &*project : owner;
    std::optional<FolderRows> rows;
    for (const auto& e : listing.entries) {
      if (e.kind == EntryKind::folder) {
        visit_folder(path / e.name, level + 1, inner);
      } else {
        if (!count(path)) return;
        if (e.kind == EntryKind::file && e.daw) {
          if (!rows) rows = folder_rows(path, inner);
          store_session(file_row(*rows, e.name, *e.daw, e.status ? &*e.status : nullptr));
        }
      }
      if (stopped_) return;
    }
  }

  std::optional<Owner> register_project(const fs::path& folder, bool& enter) {
    ProjectMeta meta;
    try {
      meta = read_project_meta(folder);
    } catch (const std::exception& e) {
      log_line("skipping unreadable project " + path_text(folder) + ": " + error_text(e));
      return std::nullopt;
    }
    auto stored = known_projects_.find(meta.id);
    // Where the catalogue has this id; only the folder matters here, so a stored record that
    // no longer parses can't hide the original of a copy.
    std::optional<std::string> known;
    if (stored != known_projects_.end()) {
      known = stored->second.path;
    } else {
      try {
        known = get_project_path(db_, meta.id);
      } catch (const std::exception& e) {
        // Without the catalogue's answer a copy would take over the original's row: the
        // scan stops instead of guessing.
        throw ScanFailed{
            Error("checking whether " + path_text(folder) + " is a copy of a catalogued project", e)};
      }
    }
    // The same folder reached through a link (two roots over one place) is no copy: it keeps
    // its id, which would otherwise change on every scan of either root.
    if (known && path_key(*known) != path_key(folder) && !same_folder(*known, folder)) {
      std::optional<ProjectMeta> other;
      try {
        other = read_project_meta(*known);
      } catch (const std::exception&) {
        // The catalogued folder holds no readable record any more (moved, deleted, or on a
        // drive that is away): the project now lives here, and its row follows it.
      }
      if (other && other->id == meta.id) {
        meta.id = uuid_v4();
        try {
          write_project_meta(folder, meta);
        } catch (const std::exception& e) {
          log_line(path_text(folder) + " is a copy of " + to_valid_utf8(*known) +
                   " and can't be given its own id: " + error_text(e));
          enter = false;
          return std::nullopt;
        }
      }
    }
    std::string folder_text = path_text(folder);
    stored = known_projects_.find(meta.id);
    bool unchanged = stored != known_projects_.end() && stored->second.path == folder_text &&
                     stored->second.meta_json == project_meta_compact(meta);
    // Found at its stored place; a copy's row moved elsewhere is no find of this one.
    if (stored != known_projects_.end() && stored->second.path == folder_text) stored->second.found = true;
    if (!unchanged) write([&] { upsert_project(db_, folder_text, meta, generation_); });
    // Most projects have no notes file; looking first spares the importer's statements.
    struct stat notes {};
    if (::stat(notes_json_path(folder).c_str(), &notes) == 0) {
      write_sessions();
      try {
        import_notes_json(db_, folder);
      } catch (const std::exception& e) {
        // The project is catalogued all the same; its notes rows stay as they were.
        log_error("reading the notes of " + path_text(folder) + ": ", e);
      }
    }
    ++projects_;
    return Owner{folder, std::move(meta)};
  }

  Connection& db_;
  fs::path root_;
  int64_t generation_;
  const ScanProgress& progress_;
  bool reports_progress_;
  WriteGroup writes_;
  std::vector<fs::path> library_roots_;
  std::vector<std::string> keep_;
  std::optional<FolderLister> lister_;
  bool known_loaded_ = false;
  KnownSessions known_;
  std::vector<SessionRow> unwritten_;  // new or changed rows not yet written, in walk order
  std::unordered_map<std::string, StoredProject> known_projects_;
  uint64_t visited_ = 0;
  uint32_t sessions_ = 0;
  uint32_t projects_ = 0;
  uint32_t pruned_ = 0;
  uint64_t left_unwritten_ = 0;  // rows found unchanged, so still of an older generation
  bool stopped_ = false;
};

}  // namespace

ScanSummary scan_root(Connection& db, const fs::path& root, int64_t generation, const ScanProgress& progress,
                      const ScanOptions& options) {
  RunningScan running(root);
  if (running.cancelled()) return ScanSummary{};
  // A root removed while it is scanned stops the scan: see stop_scans_under.
  ScanProgress stoppable = [&](uint64_t visited, uint32_t sessions, const fs::path& folder) {
    return progress(visited, sessions, folder) && !running.cancelled();
  };
  // The callback of callers that ignore progress needs no commit before it.
  auto target = progress.target<bool (*)(uint64_t, uint32_t, const fs::path&)>();
  bool reports = !(target && *target == &ignore_progress);
  ScanSummary summary = Walk(db, root, generation, stoppable, reports, options).run();
  if (summary.state == ScanState::offline) return summary;
  // The rows written go into the search index in bulk, far cheaper than one by one; until then
  // the search checks them directly. Only after the walk has ended its writes: a large scan's
  // rows are moved in the background, and the catalogue's log was cut short before that began.
  try {
    refresh_search_index_soon(db);
  } catch (const std::exception& e) {
    if (summary.state == ScanState::ok) {
      summary.state = ScanState::failed;
      summary.error = Error(error_text(e));
    }
  }
  return summary;
}

SessionRow build_session_row(const fs::path& path, std::string_view daw_key, const Owner* owner) {
  return session_row(path, daw_key, owner, nullptr);
}

namespace {

// The fields of a row that come from its file name.
void set_name_fields(SessionRow& row, const std::string& name) {
  row.name = to_valid_utf8(name);
  std::string stem;
  if (!name.empty() && name != "." && name != "..") {
    size_t dot = name.rfind('.');
    stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  }
  auto split = split_version_suffix(to_valid_utf8(stem));
  row.base_name = std::move(split.base);
  row.version = split.version;
}

// The fields of a row that come from its status; `st` null when the file could not be looked at.
void set_status_fields(SessionRow& row, const struct stat* st, const fs::path& path) {
  if (!st) return;
  if (S_ISDIR(st->st_mode)) {
    row.size = 0;
    row.modified = newest_modified_secs(path);
  } else {
    row.size = static_cast<uint64_t>(st->st_size);
    row.modified = stat_mtime(*st);
  }
}

// The folder directly under the project's sessions folder that holds `path`, at any depth.
std::optional<std::string> unit_folder_of(const fs::path& path, const Owner& owner) {
  fs::path relative = path.lexically_relative(owner.folder);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::vector<fs::path> parts(relative.begin(), relative.end());
  if (parts.size() >= 3 && parts[0].native() == owner.meta.sessions_folder) return path_text(parts[1]);
  return std::nullopt;
}

SessionRow session_row(const fs::path& path, std::string_view daw_key, const Owner* owner,
                       const struct stat* known) {
  SessionRow row;
  row.path = path_text(path);
  row.daw = std::string(daw_key);
  set_name_fields(row, path.filename().native());
  row.dir = path.has_relative_path() ? path_text(path.parent_path()) : std::string();
  struct stat st {};
  if (known) st = *known;
  if (known || ::stat(path.c_str(), &st) == 0) set_status_fields(row, &st, path);
  if (owner) {
    row.project_id = owner->meta.id;
    row.unit_folder = unit_folder_of(path, *owner);
  }
  return row;
}

FolderRows folder_rows(const fs::path& folder, const Owner* owner) {
  // A stand-in entry gives what every entry's path has in common: which separators go
  // between the folder and a name, the parent, and the components above the name.
  fs::path sample = folder / "x";
  FolderRows rows;
  rows.prefix = sample.native();
  rows.prefix.pop_back();
  rows.dir = path_text(sample.parent_path());
  rows.owner = owner;
  if (owner) rows.unit_folder = unit_folder_of(sample, *owner);
  return rows;
}

SessionRow file_row(const FolderRows& folder, const std::string& name, std::string_view daw_key,
                    const struct stat* st) {
  SessionRow row;
  std::string raw = folder.prefix + name;
  row.path = to_valid_utf8(raw);
  row.daw = std::string(daw_key);
  set_name_fields(row, name);
  row.dir = folder.dir;
  struct stat again {};
  if (st || ::stat(raw.c_str(), &again) == 0) set_status_fields(row, st ? st : &again, raw);
  if (folder.owner) {
    row.project_id = folder.owner->meta.id;
    row.unit_folder = folder.unit_folder;
  }
  return row;
}

}  // namespace

std::optional<Owner> owner_of(const fs::path& path) {
  auto found = find_owning_project(path);
  if (!found) return std::nullopt;
  return Owner{std::move(found->first), std::move(found->second)};
}

namespace {

void newest_below(const fs::path& folder, int levels_left, int64_t& newest) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      newest = std::max(newest, stat_mtime(st));
    } else if (S_ISDIR(st.st_mode) && levels_left > 1) {
      newest_below(path, levels_left - 1, newest);
    }
  }
  ::closedir(dir);
}

}  // namespace

int64_t newest_modified_secs(const fs::path& folder) {
  int64_t newest = 0;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) newest = stat_mtime(st);
  newest_below(folder, 3, newest);
  return newest;
}

std::vector<fs::path> library_root_paths(Connection& db) {
  std::vector<fs::path> out;
  try {
    for (const auto& root : list_root_rows(db)) {
      if (root.kind == "library") out.emplace_back(root.path);
    }
  } catch (const std::exception& e) {
    // The scan then also enters library roots nested in the one it scans, which costs time
    // but writes the same rows.
    log_error("listing the library roots: ", e);
  }
  return out;
}

std::pair<std::string, std::string> path_range_below(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return {std::string(folder) + "/", std::string(folder) + "0"};
}

}  // namespace vellora
