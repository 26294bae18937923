#include "core/organize/plan.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <unordered_set>
#include <utility>

#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/roots_table.h"
#include "core/daw/daw.h"
#include "core/library/scan.h"
#include "core/organize/client_guess.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Places where projects lie, never projects themselves.
constexpr std::array<std::string_view, 22> kContainerFolders = {
    "home",       "music",        "logic",         "songs",          "movies",     "desktop",
    "ableton",    "projects",     "sessions",      "audacity",       "untitled",   "documents",
    "downloads",  "pro tools",    "fl studio",     "garageband",     "studio one", "image-line",
    "new folder", "reaper media", "bitwig studio", "cubase projects"};

// Folders a DAW makes inside its own project folder.
struct OwnedSubfolders {
  std::string_view daw;
  std::array<std::string_view, 2> names;
};
constexpr std::array<OwnedSubfolders, 5> kOwnedSubfolders = {{
    {"pro-tools", {"Audio Files", "Session File Backups"}},
    {"ardour", {"interchange", ""}},
    {"ableton", {"Ableton Project Info", ""}},
    {"studio-pro", {"History", ""}},
    {"cubase", {"Audio", "Edits"}},
}};

// Their project folders keep everything inside, so the whole folder may move.
bool movable_folder_daw(std::string_view daw) {
  return daw == "reaper" || daw == "pro-tools" || daw == "ableton" || daw == "logic" || daw == "garageband";
}
bool movable_bundle_daw(std::string_view daw) {
  return daw != "reaper" && movable_folder_daw(daw);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A session file with nothing a DAW could open: empty, or (for REAPER, whose sessions move)
// text that isn't a REAPER project. Such a file stays where it is, so the user finds it where
// the DAW left it. A file that can't be read now is not judged.
bool damaged_session(const SessionRow& row) {
  if (row.size == 0) return !is_folder(row.path);
  if (row.daw != "reaper") return false;
  FILE* file = std::fopen(row.path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[64];
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  std::string_view text(head, got);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() &&
         (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  constexpr std::string_view kStart = "<REAPER_PROJECT";
  // A head of nothing but blanks is not judged: the project may start further on.
  if (text.size() < kStart.size()) return got < sizeof head;
  return !text.starts_with(kStart);
}

bool anything_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool holds_owned_subfolder(const std::string& folder, std::string_view daw) {
  for (const auto& entry : kOwnedSubfolders) {
    if (entry.daw != daw) continue;
    for (auto name : entry.names) {
      if (!name.empty() && is_folder(fs::path(folder) / name)) return true;
    }
  }
  return false;
}

// The length, in characters, that every name shares with the first one.
size_t shared_prefix_length(const std::vector<std::u32string>& names) {
  size_t shared = names.front().size();
  for (size_t i = 1; i < names.size(); ++i) {
    size_t n = 0;
    while (n < shared && n < names[i].size() && names[i][n] == names.front()[n]) ++n;
    shared = n;
  }
  return shared;
}

struct Root {
  fs::path path;
  std::string text;
  std::string kind;
};

const Root* root_of(const std::string& folder, const std::vector<Root>& roots) {
  const Root* best = nullptr;
  for (const auto& root : roots) {
    if (!lies_inside(folder, root.path)) continue;
    if (!best || root.text.size() > best->text.size()) best = &root;
  }
  return best;
}

std::optional<RootRef> root_ref(const Root* root) {
  if (!root) return std::nullopt;
  return RootRef{root->text, root->kind};
}

using SongKey = std::pair<std::string, std::string>;  // DAW key, lower-cased base name

// Asks the system to back a large buffer about to be filled with large pages: a plan of a
// hundred thousand candidates otherwise spends a good part of its time taking one page fault
// per 4 KiB of the list. Only advice: where large pages aren't available nothing changes.
void advise_large_pages(void* data, size_t bytes) {
  constexpr size_t kPage = 4096;
  constexpr size_t kWorthIt = size_t{4} << 20;
  if (bytes < kWorthIt) return;
  auto begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~uintptr_t{kPage - 1};
  auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t{kPage - 1};
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct Planner {
  std::vector<Root> roots;
  std::unordered_set<std::string> ignored;
  ClientGuesser clients{std::nullopt};
  // Reserved up front for the loose sessions (each makes at most one candidate), so candidates
  // don't move while more are added.
  std::vector<OrganizeCandidate> out;

  bool project_folder(const std::string& folder, const std::map<SongKey, std::vector<SessionRow>>& songs,
                      const std::string& daw) const {
    fs::path path(folder);
    for (const auto& root : roots) {
      if (same_components(path, root.path)) return false;
    }
    fs::path last = path.filename();
    std::string name = to_lower(last.empty() || last == "." || last == ".." ? "" : last.string());
    if (std::find(kContainerFolders.begin(), kContainerFolders.end(), name) != kContainerFolders.end())
      return false;
    if (component_count(path) < 4) return false;
    bool one_project = songs.size() == 1 || holds_owned_subfolder(folder, daw);
    if (!one_project) {
      std::vector<std::u32string> names;
      for (const auto& [key, rows] : songs) names.push_back(utf8_decode(key.second));
      one_project = shared_prefix_length(names) >= 4;
    }
    if (!one_project) return false;
    return !anything_at(path / kMetaFolderName);
  }

  void add_folder_candidate(const std::string& folder, const std::string& daw, const Root* root,
                            const std::map<SongKey, std::vector<SessionRow>>& songs) {
    const DawInfo& info = daw_info(*daw_from_key(daw));
    OrganizeCandidate& c = out.emplace_back();
    c.id = candidate_id(folder);
    c.kind = "folder";
    c.daw = daw;
    c.path = folder;
    fs::path last = fs::path(folder).filename();
    c.name = last.empty() || last == "." || last == ".." ? "" : candidate_display_name(last.string());
    c.client = clients.guess(folder, root_ref(root), true);
    for (const auto& [key, rows] : songs) {
      for (const auto& row : rows) {
        c.latest = c.sessions.empty() ? row.modified : std::max(c.latest, row.modified);
        c.sessions.push_back(row);
      }
    }
    if (root) {
      c.root = root->text;
      c.root_kind = root->kind;
    }
    c.actions.push_back(OrganizeAction::adopt);
    if (movable_folder_daw(daw)) c.actions.push_back(OrganizeAction::move);
    c.actions.push_back(OrganizeAction::leave);
    c.actions.push_back(OrganizeAction::ignore);
    c.recommended = OrganizeAction::adopt;
    if (root && root->kind == "library") {
      c.note = "Already in your library: becomes a project where it is. Nothing moves.";
    } else if (movable_folder_daw(daw)) {
      c.note = "Becomes a project where it is. You can also move the whole folder into your library.";
    } else {
      c.note = "Becomes a project where it is. Vellora can't update " + std::string(info.name) +
               " media paths yet, so it isn't moved.";
    }
  }

  // `lower_name` is the song's base name lower-cased, which all its rows share.
  void add_loose_candidate(const std::string& folder, const Root* root, const std::string& daw,
                           const std::string& lower_name, std::vector<SessionRow> rows,
                           std::optional<std::string>& folder_client) {
    std::stable_sort(rows.begin(), rows.end(), [](const SessionRow& a, const SessionRow& b) {
      uint32_t va = a.version.value_or(0), vb = b.version.value_or(0);
      if (va != vb) return va > vb;
      return a.modified > b.modified;
    });
    const SessionRow& newest = rows.front();
    std::string song_key = folder + "::" + lower_name;
    if (ignored.count(song_key)) return;
    auto known = daw_from_key(daw);
    if (!known) return;
    std::string display(daw_info(*known).name);

    OrganizeCandidate& c = out.emplace_back();
    auto damaged = std::find_if(rows.begin(), rows.end(), damaged_session);
    if (damaged != rows.end()) {
      c.damaged = true;
      c.actions = {OrganizeAction::leave, OrganizeAction::ignore};
      c.recommended = OrganizeAction::leave;
      c.note = damaged->name + " is empty or damaged, so " + display +
               " couldn't open it. It stays where it is; move it yourself if you want it elsewhere.";
    } else if (daw == "reaper") {
      c.actions = {OrganizeAction::extract, OrganizeAction::copy, OrganizeAction::leave,
                   OrganizeAction::ignore};
      c.recommended = OrganizeAction::extract;
      c.note =
          "Gets its own project folder. The session moves there and the media it uses is gathered in: copied "
          "if another session also uses it, moved otherwise.";
    } else if (newest.size == 0 && movable_bundle_daw(daw) && is_folder(newest.path)) {
      c.actions = {OrganizeAction::move, OrganizeAction::copy, OrganizeAction::leave, OrganizeAction::ignore};
      c.recommended = OrganizeAction::move;
      c.note = display + " keeps everything inside the project, so it can move into your library safely.";
    } else {
      c.actions = {OrganizeAction::copy, OrganizeAction::leave, OrganizeAction::ignore};
      c.recommended = OrganizeAction::leave;
      c.note = "Vellora can't check " + display +
               " media paths yet. Copying into a project leaves the original working.";
    }
    // The DAW is part of the identity: two songs of one name from two DAWs share a folder and a
    // song key, and a decision must never reach the other one.
    song_key += "::";
    song_key += daw;
    c.id = candidate_id(song_key);
    c.kind = "loose";
    c.daw = daw;
    c.path = folder;
    c.name = candidate_display_name(newest.base_name);
    // Every song of a folder gets the same guess; it is made once per folder.
    if (!folder_client) folder_client = clients.guess(folder, root_ref(root), false);
    c.client = *folder_client;
    c.latest = newest.modified;
    for (const auto& row : rows) c.latest = std::max(c.latest, row.modified);
    c.sessions = std::move(rows);
    if (root) {
      c.root = root->text;
      c.root_kind = root->kind;
    }
  }

  void plan_folder(const std::string& folder, std::span<SessionRow> sessions) {
    const Root* root = root_of(folder, roots);
    std::map<SongKey, std::vector<SessionRow>> songs;
    for (auto& row : sessions) {
      songs[{row.daw, to_lower(row.base_name)}].push_back(std::move(row));
    }
    std::string single_daw;
    bool one_daw = true;
    for (const auto& [key, rows] : songs) {
      if (single_daw.empty()) {
        single_daw = key.first;
      } else if (key.first != single_daw) {
        one_daw = false;
      }
    }
    if (one_daw && !daw_from_key(single_daw)) return;
    if (one_daw && project_folder(folder, songs, single_daw)) {
      if (ignored.count(folder)) return;
      // A song the user hid stays hidden when its folder later looks like one project (its
      // siblings moved away): the folder candidate leaves it out, and offers nothing when every
      // song in it is hidden.
      std::erase_if(songs,
                    [&](const auto& song) { return ignored.count(folder + "::" + song.first.second) > 0; });
      if (songs.empty()) return;
      add_folder_candidate(folder, single_daw, root, songs);
      return;
    }
    std::optional<std::string> folder_client;
    for (auto& [key, rows] : songs)
      add_loose_candidate(folder, root, key.first, key.second, std::move(rows), folder_client);
  }
};

}  // namespace

std::vector<OrganizeCandidate> organize_plan(Connection& db, const std::optional<std::string>& under,
                                             const std::vector<std::string>& daws) {
  Planner planner;
  for (auto& row : list_root_rows(db)) {
    planner.roots.push_back(Root{fs::path(row.path), row.path, row.kind});
  }
  {
    auto statement = db.prepare("SELECT path FROM ignored");
    while (statement.step()) planner.ignored.insert(statement.column_text(0));
  }
  if (auto home = home_dir().home) planner.clients = ClientGuesser(home->string());
  {
    // An upper bound of the candidates: only the reservation is made, the memory is used as
    // candidates are added.
    auto statement = db.prepare("SELECT count(*) FROM sessions WHERE project_id IS NULL");
    // Past a million the list grows as it must instead: most catalogues are far smaller, and a
    // catalogue of folders that each hold many sessions makes far fewer candidates.
    constexpr int64_t kMostReserved = 1000000;
    if (statement.step()) {
      planner.out.reserve(
          static_cast<size_t>(std::clamp<int64_t>(statement.column_int64(0), 0, kMostReserved)));
    }
    advise_large_pages(planner.out.data(), planner.out.capacity() * sizeof(OrganizeCandidate));
  }

  // The rows come ordered by folder (SQLite's binary order, the same as std::string's), so each
  // folder's sessions are one run of them: each folder is planned as its run ends, and the
  // catalogue's rows are never all held at once.
  std::vector<SessionRow> sessions;
  auto plan_held = [&] {
    if (sessions.empty()) return;
    std::string folder = sessions.front().dir;
    planner.plan_folder(folder, sessions);
    sessions.clear();
  };
  auto take = [&](SessionRow&& row) {
    if (!daws.empty() && std::find(daws.begin(), daws.end(), row.daw) == daws.end()) return;
    if (!sessions.empty() && sessions.front().dir != row.dir) plan_held();
    sessions.push_back(std::move(row));
  };
  if (under) {
    // The range form of "path starts with <under>/", which the path index serves.
    auto [lower, upper] = path_range_below(*under);
    auto statement = db.prepare(
        "SELECT * FROM sessions WHERE project_id IS NULL AND path >= ?1 AND path < ?2 ORDER BY dir, "
        "base_name");
    statement.bind_all(lower, upper);
    each_session_row(statement, take);
  } else {
    auto statement = db.prepare("SELECT * FROM sessions WHERE project_id IS NULL ORDER BY dir, base_name");
    each_session_row(statement, take);
  }
  plan_held();

  // Newest first, ties in planning order: the order is worked out on small keys, then the
  // candidates are put in it where they lie, following each cycle of the permutation, so each
  // moves about once and no second set of them is made.
  std::vector<OrganizeCandidate>& out = planner.out;
  std::vector<std::pair<int64_t, uint32_t>> order;
  order.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) order.emplace_back(out[i].latest, static_cast<uint32_t>(i));
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<bool> placed(out.size(), false);
  for (size_t start = 0; start < out.size(); ++start) {
    if (placed[start] || order[start].second == start) continue;
    // Place `start` receives the candidate at order[start]; that place then receives its own,
    // and so on until the cycle comes back to `start`.
    OrganizeCandidate held = std::move(out[start]);
    size_t at = start;
    for (;;) {
      placed[at] = true;
      size_t from = order[at].second;
      if (from == start) {
        out[at] = std::move(held);
        break;
      }
      out[at] = std::move(out[from]);
      at = from;
    }
  }
  return std::move(out);
}

SessionCounts organize_counts(Connection& db, const std::optional<std::string>& under,
                              const std::vector<std::string>& daws) {
  // The rows the empty session search yields (all sessions, newest first, at most 100,000),
  // reading only the three columns the counts need.
  SessionCounts counts;
  if (daws.empty() && !under) {
    // Nothing to filter: the two counts over the same rows, counted by SQLite.
    auto totals = db.cached(
        "SELECT count(*), count(project_id) FROM (SELECT project_id FROM sessions ORDER BY modified DESC, "
        "rowid LIMIT 100000)");
    if (totals->step()) {
      counts.organized = static_cast<uint32_t>(totals->column_int64(1));
      counts.loose = static_cast<uint32_t>(totals->column_int64(0) - totals->column_int64(1));
    }
    return counts;
  }
  auto statement = db.cached(
      "SELECT daw, path, project_id IS NOT NULL FROM sessions ORDER BY modified DESC, rowid LIMIT 100000");
  while (statement->step()) {
    std::string_view daw = statement->column_text_view(0);
    if (!daws.empty() && std::find(daws.begin(), daws.end(), daw) == daws.end()) continue;
    if (under && !lies_inside(statement->column_text(1), *under)) continue;
    (statement->column_int64(2) != 0 ? counts.organized : counts.loose) += 1;
  }
  return counts;
}

}  // namespace vellora
