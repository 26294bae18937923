#include "core/catalog/project_figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/base/log.h"

namespace vellora {

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kActivityWindow = kActivityDays * kDaySeconds;

// Looks ids up by the text a statement holds, without copying it first.
struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

}  // namespace

// Every project's sessions as the figures need them: how many of each DAW, and their times.
class FigureTable {
 public:
  struct Project {
    std::map<std::string, uint32_t, std::less<>> daws;
    // Sorted; one entry per session, repeats kept.
    std::vector<int64_t> times;
  };

  std::unordered_map<std::string, Project, IdHash, std::equal_to<>> projects;
  ListedCards cards;
  // The catalogue this table was read from and the last change of each log it holds; an empty
  // origin matches no catalogue.
  std::string origin;
  int64_t sessions_applied = 0;
  int64_t projects_applied = 0;
  // Raised by every change to the projects' sessions; never 0.
  uint64_t version = 1;
  // The version the sessions were last read whole at, and the version each project changed at
  // since.
  uint64_t whole_version = 1;
  std::unordered_map<std::string, uint64_t, IdHash, std::equal_to<>> changed_at;

  void changed(std::string_view id) {
    ++version;
    auto it = changed_at.find(id);
    if (it == changed_at.end()) it = changed_at.emplace(std::string(id), 0).first;
    it->second = version;
  }

  void add(std::string_view id, std::string_view daw, int64_t modified) {
    auto it = projects.find(id);
    if (it == projects.end()) it = projects.emplace(std::string(id), Project{}).first;
    Project& project = it->second;
    auto daw_at = project.daws.find(daw);
    if (daw_at == project.daws.end()) daw_at = project.daws.emplace(std::string(daw), 0).first;
    daw_at->second += 1;
    project.times.insert(std::upper_bound(project.times.begin(), project.times.end(), modified), modified);
    changed(id);
  }

  // False when the table holds no such session: it no longer follows the catalogue.
  bool remove(std::string_view id, std::string_view daw, int64_t modified) {
    auto it = projects.find(id);
    if (it == projects.end()) return false;
    Project& project = it->second;
    auto daw_at = project.daws.find(daw);
    auto time_at = std::lower_bound(project.times.begin(), project.times.end(), modified);
    if (daw_at == project.daws.end() || time_at == project.times.end() || *time_at != modified) return false;
    if (--daw_at->second == 0) project.daws.erase(daw_at);
    project.times.erase(time_at);
    if (project.times.empty()) projects.erase(it);
    changed(id);
    return true;
  }
};

SessionFigures ProjectFigures::of(std::string_view project_id) const {
  SessionFigures figures;
  auto it = table_.projects.find(project_id);
  if (it == table_.projects.end()) return figures;
  const FigureTable::Project& project = it->second;
  figures.count = static_cast<uint32_t>(project.times.size());
  figures.last_modified = project.times.back();
  figures.daws.reserve(project.daws.size());
  for (const auto& [daw, count] : project.daws) figures.daws.push_back(daw);
  // A session saved exactly at the window's start is not counted; later times, even ones in
  // the future, fall into the days they reach, the last day taking the rest.
  int64_t since = now_ - kActivityWindow;
  for (auto t = std::upper_bound(project.times.begin(), project.times.end(), since); t != project.times.end();
       ++t) {
    int64_t ahead = *t - since;
    int64_t day = ahead / kDaySeconds;
    figures.activity[static_cast<size_t>(std::clamp<int64_t>(day, 0, kActivityDays - 1))] += 1;
    // The session moves to the day before once `ahead` drops below its day's start (or, on the
    // first day, leaves the strip at 0); every day from the last on counts as the last.
    constexpr int64_t kLastDayStart = (kActivityDays - 1) * kDaySeconds;
    int64_t moves_in = ahead >= kLastDayStart ? ahead - kLastDayStart + 1
                       : day > 0              ? ahead % kDaySeconds + 1
                                              : ahead;
    figures.same_until = std::min(figures.same_until, now_ + moves_in);
  }
  return figures;
}

uint64_t ProjectFigures::version() const {
  return table_.version;
}

bool ProjectFigures::unchanged_since(std::string_view project_id, uint64_t version) const {
  if (version == table_.version) return true;
  if (version < table_.whole_version) return false;
  auto it = table_.changed_at.find(project_id);
  return it == table_.changed_at.end() || it->second <= version;
}

namespace {

// The catalogue's own name for itself, so a file made anew at the same place is not taken for
// the one read before; empty when it has none.
std::string read_origin(Connection& db) {
  auto row = db.cached("SELECT token FROM list_origin WHERE id = 1");
  return row->step() ? row->column_text(0) : std::string();
}

int64_t latest_change(Connection& db, const std::string& log) {
  auto row = db.cached("SELECT coalesce(max(seq), 0) FROM " + log);
  return row->step() ? row->column_int64(0) : 0;
}

const std::string kCardQuery = std::string("SELECT rowid, ") + kCardColumns + " FROM projects";

void read_cards(Connection& db, FigureTable& table, CardReader read_card) {
  table.cards.clear();
  auto rows = db.cached(kCardQuery);
  while (rows->step()) {
    if (auto card = read_card(*rows)) table.cards.emplace(rows->column_int64(0), std::move(*card));
  }
}

// Reads again the project rows changed after `table.projects_applied` up to `latest`; false when
// the log no longer holds all of those changes.
bool apply_project_changes(Connection& db, FigureTable& table, int64_t latest, CardReader read_card) {
  std::vector<int64_t> changed;
  {
    auto rows = db.cached("SELECT seq, row FROM project_changes WHERE seq > ?1 AND seq <= ?2 ORDER BY seq");
    rows->bind_all(table.projects_applied, latest);
    while (rows->step()) {
      if (changed.empty() && rows->column_int64(0) != table.projects_applied + 1) return false;
      changed.push_back(rows->column_int64(1));
    }
  }
  if (changed.empty()) return false;
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  static const std::string one = kCardQuery + " WHERE rowid = ?1";
  auto row = db.cached(one);
  for (int64_t number : changed) {
    table.cards.erase(number);
    row->reset();
    row->bind_all(number);
    if (!row->step()) continue;
    if (auto card = read_card(*row)) table.cards.emplace(number, std::move(*card));
  }
  return true;
}

void read_whole(Connection& db, FigureTable& table) {
  table.projects.clear();
  table.changed_at.clear();
  table.whole_version = ++table.version;
  auto rows = db.cached("SELECT project_id, daw, modified FROM sessions WHERE project_id IS NOT NULL");
  // A project's sessions mostly follow one another (a scan writes them folder by folder), so
  // the previous row's project is tried before the map.
  const std::string* current_id = nullptr;
  FigureTable::Project* current = nullptr;
  while (rows->step()) {
    std::string_view id = rows->column_text_view(0);
    if (current == nullptr || id != *current_id) {
      auto it = table.projects.find(id);
      if (it == table.projects.end())
        it = table.projects.emplace(std::string(id), FigureTable::Project{}).first;
      current_id = &it->first;
      current = &it->second;
    }
    std::string_view daw = rows->column_text_view(1);
    auto daw_at = current->daws.find(daw);
    if (daw_at == current->daws.end()) daw_at = current->daws.emplace(std::string(daw), 0).first;
    daw_at->second += 1;
    current->times.push_back(rows->column_int64(2));
  }
  for (auto& [id, project] : table.projects) std::sort(project.times.begin(), project.times.end());
}

// Applies the session changes after `table.sessions_applied` up to `latest`; false when the log
// no longer holds all of them (it keeps only the recent ones) or they don't fit the table.
bool apply_session_changes(Connection& db, FigureTable& table, int64_t latest) {
  auto rows = db.cached(
      "SELECT seq, project_id, daw, modified, delta FROM session_changes WHERE seq > ?1 AND seq <= ?2 "
      "ORDER BY seq");
  rows->bind_all(table.sessions_applied, latest);
  bool first = true;
  while (rows->step()) {
    // The change right after the last one applied must still be there.
    if (first && rows->column_int64(0) != table.sessions_applied + 1) return false;
    first = false;
    std::string_view id = rows->column_text_view(1);
    std::string_view daw = rows->column_text_view(2);
    int64_t modified = rows->column_int64(3);
    if (rows->column_int64(4) > 0) {
      table.add(id, daw, modified);
    } else if (!table.remove(id, daw, modified)) {
      return false;
    }
  }
  return !first;
}

void bring_up_to_date(Connection& db, FigureTable& table, CardReader read_card) {
  std::string origin = read_origin(db);
  int64_t sessions = latest_change(db, "session_changes");
  int64_t projects = latest_change(db, "project_changes");
  bool same = !origin.empty() && origin == table.origin;
  if (same && sessions == table.sessions_applied && projects == table.projects_applied) return;
  // Whatever fails part way leaves a table that must be read whole next time.
  table.origin.clear();
  if (!same || sessions < table.sessions_applied ||
      (sessions > table.sessions_applied && !apply_session_changes(db, table, sessions))) {
    read_whole(db, table);
  }
  if (!same || projects < table.projects_applied ||
      (projects > table.projects_applied && !apply_project_changes(db, table, projects, read_card))) {
    read_cards(db, table, read_card);
  }
  table.sessions_applied = sessions;
  table.projects_applied = projects;
  table.origin = std::move(origin);
}

// Reads within one transaction, so the figures and the number of the last change they hold
// come from the same moment.
template <typename Body>
void in_read_transaction(Connection& db, Body body) {
  if (db.in_transaction()) {
    body();
    return;
  }
  db.execute_batch("BEGIN");
  try {
    body();
  } catch (...) {
    try {
      db.execute_batch("ROLLBACK");
    } catch (const std::exception& e) {
      log_error("could not end a read of the project figures: ", e);
    }
    throw;
  }
  db.execute_batch("COMMIT");
}

// One catalogue file's table, shared by every connection of this process to that file.
struct SharedTable {
  std::mutex mutex;
  FigureTable table;
};

std::shared_ptr<SharedTable> shared_table(const std::string& file) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<SharedTable>> tables;
  std::lock_guard lock(mutex);
  auto& entry = tables[file];
  if (!entry) entry = std::make_shared<SharedTable>();
  return entry;
}

}  // namespace

void with_project_list(Connection& db, int64_t now, CardReader read_card,
                       const std::function<void(const ProjectFigures&, const ListedCards&)>& use) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0' || db.in_transaction()) {
    // A catalogue in memory is private to its connection, and a connection inside a transaction
    // of its own may see changes that never come to be: nothing to share, read it whole.
    FigureTable table;
    in_read_transaction(db, [&] {
      read_whole(db, table);
      read_cards(db, table, read_card);
    });
    use(ProjectFigures(table, now), table.cards);
    return;
  }
  auto shared = shared_table(file);
  std::lock_guard lock(shared->mutex);
  in_read_transaction(db, [&] { bring_up_to_date(db, shared->table, read_card); });
  use(ProjectFigures(shared->table, now), shared->table.cards);
}

}  // namespace vellora
