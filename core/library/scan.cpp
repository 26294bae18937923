#include "core/library/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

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
      if (autocheckpoint_ > 0) {
        db_.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(autocheckpoint_));
        db_.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
      }
    } catch (...) {
      // The next commit of any connection copies the log back instead.
    }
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

  void before_write() {
    if (!enabled_ || open_) return;
    db_.execute_batch("BEGIN IMMEDIATE");
    open_ = true;
    rows_ = 0;
    began_ = SteadyClock::now();
  }

  void after_write() {
    if (!open_) return;
    if (++rows_ >= options_.rows_per_transaction) finish();
  }

  // Ends a transaction that has been open long enough; called between entries.
  void tick() {
    if (open_ && SteadyClock::now() - began_ >= options_.transaction_time) finish();
  }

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
  bool open_ = false;
  uint32_t rows_ = 0;
  SteadyClock::time_point began_;
};

// A project row as the catalogue held it before the scan.
struct StoredProject {
  std::string path;
  std::string meta_json;
};

// Thrown inside the walk to end the scan with the failed state.
struct ScanFailed {
  Error error;
};

// What a walk entry is; links below the root are neither files nor folders.
enum class EntryKind { file, folder, link, other, unknown };

// One name of a folder listing with its kind as the listing gave it.
struct Entry {
  std::string name;
  EntryKind kind;
};

EntryKind kind_of_type(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::link;
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

// The kind of an entry whose listing did not say, from a look that does not follow links.
EntryKind kind_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

// The catalogue row of a session whose status is known (`st` null: not looked at yet).
SessionRow session_row(const fs::path& path, std::string_view daw_key, const Owner* owner,
                       const struct stat* st);

// A folder opened for the walk: its descriptor lets each entry be looked at without the
// system walking the whole path again.
class FolderHandle {
 public:
  explicit FolderHandle(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> bundle_key(const fs::path& path) {
  if (auto daw = daw_for_bundle(path)) return std::string(daw_info(*daw).key);
  return std::nullopt;
}

class Walk {
 public:
  Walk(Connection& db, const fs::path& root, int64_t generation, const ScanProgress& progress,
       const ScanOptions& options)
      : db_(db), root_(root), generation_(generation), progress_(progress), writes_(db, options) {}

  ScanSummary run() {
    auto start = SteadyClock::now();
    ScanSummary summary;
    if (!folder_available(root_)) {
      summary.state = ScanState::offline;
      return summary;
    }
    library_roots_ = library_root_paths(db_);
    try {
      load_known_sessions();
    } catch (const std::exception&) {
      known_.clear();  // every row is then simply written again
      known_projects_.clear();
    }
    std::optional<Owner> enclosing = enclosing_project();
    try {
      // The root itself is followed when it is a link; it was listed above, so it is a folder.
      visit_folder(root_, 0, enclosing ? &*enclosing : nullptr);
      writes_.finish();
      if (!stopped_ && folder_available(root_)) {
        pruned_ = static_cast<uint32_t>(prune_unseen(db_, path_text(root_), generation_, keep_));
      }
      // The rows written go into the search index in one bulk step, far cheaper than one
      // by one; until then the search checks them directly.
      refresh_search_index(db_);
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

  template <typename F>
  void write(F&& body) {
    try {
      writes_.before_write();
      body();
      writes_.after_write();
    } catch (const Error& e) {
      throw ScanFailed{e};
    } catch (const std::exception& e) {
      throw ScanFailed{Error(e.what())};
    }
  }

  void store_session(const fs::path& path, std::string_view daw_key, const Owner* owner,
                     const struct stat* st = nullptr) {
    SessionRow row = session_row(path, daw_key, owner, st);
    auto known = known_.find(row.path);
    if (known != known_.end() && known->second == row) {
      // Unchanged since the last scan: only its generation moves.
      write([&] {
        db_.execute_cached("UPDATE sessions SET seen = ?1 WHERE path = ?2", generation_, row.path);
      });
    } else {
      write([&] { upsert_session(db_, row, generation_); });
    }
    ++sessions_;
  }

  // The session rows under the root before this scan, to tell which ones changed.
  void load_known_sessions() {
    auto [lower, upper] = path_range_below(path_text(root_));
    auto statement = db_.prepare("SELECT * FROM sessions WHERE path >= ?1 AND path < ?2");
    statement.bind_all(lower, upper);
    while (statement.step()) {
      SessionRow row = session_from_row(statement);
      std::string key = row.path;
      known_.emplace(std::move(key), std::move(row));
    }
    auto projects = db_.prepare("SELECT id, path, meta_json FROM projects WHERE path >= ?1 AND path < ?2");
    projects.bind_all(lower, upper);
    while (projects.step()) {
      known_projects_.emplace(projects.column_text(0),
                              StoredProject{projects.column_text(1), projects.column_text(2)});
    }
  }

  // Counts one entry of `folder` (the folder itself for the root); false when the
  // progress callback asks to stop.
  bool count(const fs::path& folder) {
    ++visited_;
    if (visited_ % kProgressEvery == 0) {
      writes_.finish();
      if (!progress_(visited_, sessions_, folder)) {
        stopped_ = true;
        return false;
      }
    }
    return true;
  }

  // The DAW of a file name by its extension; looked up once per distinct extension,
  // since most files of a library are audio and share a handful of extensions.
  std::optional<std::string_view> session_daw(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto cached = daw_by_extension_.find(ext);
    if (cached == daw_by_extension_.end()) {
      std::optional<std::string_view> key;
      if (auto daw = daw_for_file(fs::path("x." + ext))) key = daw_key(*daw);
      cached = daw_by_extension_.emplace(std::move(ext), key).first;
    }
    return cached->second;
  }

  // A folder entry (or the root at level 0): counted, registered when it is a
  // project, entered unless it is a bundle or lies at the depth limit.
  void visit_folder(const fs::path& path, int level, const Owner* owner) {
    if (level > 0 && is_skipped_folder(path, library_roots_)) return;
    if (!count(level > 0 ? path.parent_path() : path)) return;
    if (auto key = bundle_key(path)) {
      store_session(path, *key, owner);
      return;
    }
    std::vector<Entry> entries;
    FolderHandle handle(path);
    bool listed = list(path, handle, entries);
    std::optional<Owner> project;
    // Only a folder holding ".vellora" can be a project; the listing tells without a look.
    bool may_be_project = !listed;
    for (const auto& e : entries) may_be_project = may_be_project || e.name == ".vellora";
    if (may_be_project && has_project_record(path)) {
      bool enter = true;
      project = register_project(path, enter);
      if (!enter) return;
    }
    if (level >= kMaxDepth || !listed) return;
    writes_.tick();
    const Owner* inner = project ? &*project : owner;
    for (const auto& e : entries) {
      EntryKind kind = e.kind;
      fs::path child;
      if (kind == EntryKind::unknown) {
        child = path / e.name;
        kind = kind_of(child);
      }
      if (kind == EntryKind::folder) {
        if (child.empty()) child = path / e.name;
        visit_folder(child, level + 1, inner);
      } else {
        if (!count(path)) return;
        if (kind == EntryKind::file) {
          if (auto daw = session_daw(e.name)) {
            struct stat st {};
            bool looked = ::fstatat(handle.fd(), e.name.c_str(), &st, 0) == 0;
            store_session(child.empty() ? path / e.name : child, *daw, inner, looked ? &st : nullptr);
          }
        }
      }
      if (stopped_) return;
    }
  }

  // Reads the names in `folder`; a folder that cannot be read goes on the keep list.
  bool list(const fs::path& folder, const FolderHandle& handle, std::vector<Entry>& out) {
    int fd = handle.fd() < 0 ? -1 : ::dup(handle.fd());
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      if (fd >= 0) ::close(fd);
      keep_.push_back(path_text(folder));
      return false;
    }
    while (true) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) keep_.push_back(path_text(folder));
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      out.push_back({name, kind_of_type(entry->d_type)});
    }
    ::closedir(dir);
    return true;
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
    if (stored != known_projects_.end() && stored->second.path == folder_text &&
        stored->second.meta_json == project_meta_compact(meta)) {
      write([&] { db_.execute_cached("UPDATE projects SET seen = ?1 WHERE id = ?2", generation_, meta.id); });
    } else {
      write([&] { upsert_project(db_, folder_text, meta, generation_); });
    }
    // Most projects have no notes file; looking first spares the importer's statements.
    struct stat notes {};
    if (::stat(notes_json_path(folder).c_str(), &notes) == 0) {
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
  WriteGroup writes_;
  std::vector<fs::path> library_roots_;
  std::vector<std::string> keep_;
  std::unordered_map<std::string, std::optional<std::string_view>> daw_by_extension_;
  std::unordered_map<std::string, SessionRow> known_;
  std::unordered_map<std::string, StoredProject> known_projects_;
  uint64_t visited_ = 0;
  uint32_t sessions_ = 0;
  uint32_t projects_ = 0;
  uint32_t pruned_ = 0;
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
  return Walk(db, root, generation, stoppable, options).run();
}

SessionRow build_session_row(const fs::path& path, std::string_view daw_key, const Owner* owner) {
  return session_row(path, daw_key, owner, nullptr);
}

namespace {

SessionRow session_row(const fs::path& path, std::string_view daw_key, const Owner* owner,
                       const struct stat* known) {
  SessionRow row;
  row.path = path_text(path);
  row.daw = std::string(daw_key);
  fs::path name = path.filename();
  row.name = path_text(name);
  std::string stem;
  if (!name.empty() && name != "." && name != "..") {
    const std::string& n = name.native();
    size_t dot = n.rfind('.');
    stem = (dot == std::string::npos || dot == 0) ? n : n.substr(0, dot);
  }
  auto split = split_version_suffix(to_valid_utf8(stem));
  row.base_name = split.base;
  row.version = split.version;
  row.dir = path.has_relative_path() ? path_text(path.parent_path()) : std::string();
  struct stat st {};
  if (known) st = *known;
  if (known || ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      row.size = 0;
      row.modified = newest_modified_secs(path);
    } else {
      row.size = static_cast<uint64_t>(st.st_size);
      row.modified = stat_mtime(st);
    }
  }
  if (owner) {
    row.project_id = owner->meta.id;
    std::error_code ec;
    fs::path relative = path.lexically_relative(owner->folder);
    if (!relative.empty() && *relative.begin() != "..") {
      std::vector<fs::path> parts(relative.begin(), relative.end());
      if (parts.size() >= 3 && parts[0].native() == owner->meta.sessions_folder) {
        row.unit_folder = path_text(parts[1]);
      }
    }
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
