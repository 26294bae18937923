/*
 * Picks one session out of what the bridges, the connected DAWs, the main window and the catalogue
 * offer, and describes it for the assistant. build_live_context runs the steps in order: choose
 * settles the session and how sure it is, add_live_capabilities then adds what the DAW's channel
 * can do with it, and recent_notes looks up its notes. Candidates are tried in turn, and the first
 * source that yields a session wins. The choice works on a copy of the live state, and a failed
 * catalogue query costs a candidate, a time or the notes, not the whole answer.
 */
#include "app/live/live_context.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <tuple>

#include "app/app_state.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/history/version_names.h"
#include "core/records/folder_meta.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// A DAW without a start time gets a cut-off that matches nothing.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max() - 5;
// A session saved up to five seconds before its DAW's process started still counts as saved
// since the start: the process table's start time and the file's time come from two clocks.
constexpr int64_t kStartSlack = 5;

// A DAW started at 1000 gives 995, so a session written at 997 still counts. An unknown start
// gives kNever, which leaves that DAW only the searches without a cut-off.
int64_t cut_off(const LiveState& live, std::string_view daw) {
  auto it = live.started.find(std::string(daw));
  return it == live.started.end() ? kNever : it->second - kStartSlack;
}

// Catalogue errors only remove a candidate: the panel shows what can be found.
std::optional<SessionRow> row_of(Connection& db, std::string_view path) {
  try {
    return get_session(db, path);
  } catch (const std::exception&) {
    // The session is still shown, without its catalogue time.
    return std::nullopt;
  }
}

std::optional<SessionRow> latest_of(Connection& db, std::string_view daw, int64_t since) {
  try {
    return latest_session_of_daw(db, daw, since);
  } catch (const std::exception&) {
    // No candidate from this DAW.
    return std::nullopt;
  }
}

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void append_unless_there(std::vector<std::string>& list, std::string_view item) {
  if (!has(list, item)) list.emplace_back(item);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return path_components_as_text(a.parent_path()) == path_components_as_text(b.parent_path());
}

// The folder unit of `meta` that holds `path`: the first, in stored order.
std::optional<Unit> unit_holding(const fs::path& project, const ProjectMeta& meta, const fs::path& path) {
  // Compared component by component, not as one string, so a unit folder Ep1 doesn't claim a
  // session in Ep10.
  auto inside = path_components_as_text(path);
  for (const auto& unit : meta.units) {
    auto folder = path_components_as_text(project / meta.sessions_folder / unit.folder);
    if (folder.size() <= inside.size() && std::equal(folder.begin(), folder.end(), inside.begin()))
      return unit;
  }
  return std::nullopt;
}

std::string session_base(const std::string& name) {
  return split_version_suffix(next_entry_stem(name)).base;
}

}  // namespace

// Builds the description from the path; the row supplies just the modification time, so a session
// missing from the catalogue is still described. The source decides the live capabilities and the
// first confidence, which callers may then correct.
ActiveSession describe_active_session(const std::string& path, std::string_view source,
                                      const std::optional<SessionRow>& row) {
  fs::path file(path);
  ActiveSession session;
  session.source = std::string(source);
  session.path = path;
  session.name = path_text(file.filename());
  auto daw = daw_for_file(file);
  if (!daw) daw = daw_for_bundle(file);
  if (daw) session.daw = std::string(daw_key(*daw));
  if (auto owner = find_owning_project(file)) {
    const auto& [folder, meta] = *owner;
    session.project = ActiveProject{meta.id, meta.name, meta.client, path_text(folder), meta.unit_label};
    session.unit = unit_holding(folder, meta, file);
  }
  session.version = split_version_suffix(next_entry_stem(session.name)).version;
  if (daw) {
    for (const auto& capability : daw_info(*daw).capabilities) {
      if (capability.available) session.capabilities.emplace_back(capability.key);
    }
  }
  // Only the two bridge sources keep live capabilities here. Other sources lose the ones the DAW's
  // table lists, and add_live_capabilities later gives back those that the connected entry's
  // actions allow.
  if (source == "protools-bridge") {
    for (const char* key : {"live.status", "live.save_version", "live.import", "live.marker"}) {
      append_unless_there(session.capabilities, key);
    }
  } else if (source != "reaper-bridge") {
    std::erase_if(session.capabilities, [](const std::string& key) { return key.starts_with("live."); });
  }
  // A "connected" session starts out unsure here, and live_context_for_daw then sets its
  // confidence from the monitor's entry.
  session.confident = source == "reaper-bridge" || source == "protools-bridge" || source == "running";
  if (row) session.modified = row->modified;
  return session;
}

// Tries the DAW's bridge, then its entry from the monitor, then the catalogue. A connected
// Audacity stops at its entry, even when that names no project.
std::optional<ActiveSession> live_context_for_daw(const LiveState& live, Connection& db,
                                                  std::string_view daw) {
  if (daw == "pro-tools" && live.protools && !live.protools->path.empty()) {
    return describe_active_session(live.protools->path, "protools-bridge", row_of(db, live.protools->path));
  }
  if (daw == "reaper" && live.reaper && live.reaper->project && !live.reaper->project->path.empty()) {
    const std::string& path = live.reaper->project->path;
    return describe_active_session(path, "reaper-bridge", row_of(db, path));
  }
  int64_t since = cut_off(live, daw);
  auto entry = std::find_if(live.connected.begin(), live.connected.end(),
                            [&](const LiveDaw& d) { return d.daw == daw; });
  // Audacity says which project it has open (its window title), so what it says is the whole
  // answer: a project saved since it started may be in another window, or closed.
  if (entry != live.connected.end() && daw == "audacity") {
    if (entry->path.empty()) return std::nullopt;
    ActiveSession session = describe_active_session(entry->path, "connected", row_of(db, entry->path));
    session.confident = entry->confident;
    return session;
  }
  if (entry != live.connected.end()) {
    std::string chosen = entry->path;
    bool confident = entry->confident;
    if (auto row = latest_of(db, daw, since)) {
      // An entry without a sure path gives way to the session saved since the DAW started. A sure
      // path gives way only to a newer save beside it: with mix_v3 written at 100 and a row for
      // mix_v4 in the same folder at 200, mix_v4 is chosen, while a row from another folder
      // changes nothing.
      if (chosen.empty() || !confident) {
        chosen = row->path;
      } else if (same_folder(chosen, row->path) && chosen != row->path &&
                 row->modified > static_cast<int64_t>(file_modified_secs(chosen))) {
        // A newer save in the same folder (a "save as" the DAW has not reported yet).
        chosen = row->path;
      }
      // A path kept above was already sure, so this changes only the case where the row took over.
      confident = true;
    }
    if (!chosen.empty()) {
      ActiveSession session = describe_active_session(chosen, "connected", row_of(db, chosen));
      session.confident = confident;
      if (session.daw.empty()) session.daw = entry->daw;
      // Resolve's entry name always replaces the one taken from the path; another DAW's entry name
      // is used when the path gives none.
      if (session.name.empty() || entry->daw == "resolve") session.name = entry->name;
      return session;
    }
  }
  if (auto row = latest_of(db, daw, since)) return describe_active_session(row->path, "running", row);
  // A cut-off of 0 drops the condition on the DAW's start, so this may be a session from an
  // earlier run and is described as a guess, not as sure.
  if (auto row = latest_of(db, daw, 0)) return describe_active_session(row->path, "guess", row);
  return std::nullopt;
}

std::optional<ActiveSession> live_context_for_focus(const LiveState& live, Connection& db) {
  if (!live.ui_focus || !live.ui_focus->session_path) return std::nullopt;
  const std::string& path = *live.ui_focus->session_path;
  return describe_active_session(path, "vellora-app", row_of(db, path));
}

namespace {

std::optional<ActiveSession> choose_any(const LiveState& live, Connection& db);

// While Audacity is connected only its own entry is sure of its project: a session of it chosen
// from the catalogue may be one it no longer has open.
std::optional<ActiveSession> choose(const LiveState& live, Connection& db) {
  auto session = choose_any(live, db);
  const bool audacity_connected = std::any_of(live.connected.begin(), live.connected.end(),
                                              [](const LiveDaw& d) { return d.daw == "audacity"; });
  if (session && audacity_connected && session->daw == "audacity" && session->source != "connected") {
    // Settled before add_live_capabilities runs, which withholds live.save_version from an unsure
    // session.
    session->confident = false;
  }
  return session;
}

std::optional<ActiveSession> choose_any(const LiveState& live, Connection& db) {
  // On equal times the DAW wins, and a front DAW that is no longer in the running list doesn't
  // count. If the branch taken yields no session, the search below goes on over the other sources.
  bool daw_in_front =
      live.front_daw && has(live.running, *live.front_daw) && live.front_daw_at >= live.vellora_front_at;
  if (daw_in_front) {
    if (auto session = live_context_for_daw(live, db, *live.front_daw)) return session;
  } else if (live.vellora_front_at > live.front_daw_at) {
    if (auto session = live_context_for_focus(live, db)) return session;
  }

  std::vector<std::string> keys;
  if (live.reaper && live.reaper->project && !live.reaper->project->path.empty()) keys.emplace_back("reaper");
  if (live.protools && !live.protools->path.empty()) keys.emplace_back("pro-tools");
  std::vector<const LiveDaw*> connected;
  for (const auto& entry : live.connected) connected.push_back(&entry);
  std::stable_sort(connected.begin(), connected.end(), [](const LiveDaw* a, const LiveDaw* b) {
    // false sorts before true, so a playing DAW comes first, then a sure one, then one with a
    // path. A playing but unsure entry (0, 1, 0) therefore precedes a silent sure one (1, 0, 0),
    // and the stable sort keeps the monitor's order on a tie.
    auto rank = [](const LiveDaw* d) { return std::tuple(!d->playing, !d->confident, d->path.empty()); };
    return rank(a) < rank(b);
  });
  for (const LiveDaw* entry : connected) keys.push_back(entry->daw);
  for (const auto& key : keys) {
    if (auto session = live_context_for_daw(live, db, key)) return session;
  }

  // Compares the latest sessions of the running DAWs, each found with its own DAW's cut-off. On
  // equal times the DAW listed first keeps its place.
  std::optional<SessionRow> newest;
  for (const auto& daw : live.running) {
    auto row = latest_of(db, daw, cut_off(live, daw));
    if (row && (!newest || row->modified > newest->modified)) newest = std::move(row);
  }
  if (newest) return describe_active_session(newest->path, "running", newest);

  // A second chance for the main window's session, now whichever window was in front last.
  if (auto session = live_context_for_focus(live, db)) return session;

  // Takes the first running DAW that has a session at all, not the newest session among them.
  for (const auto& daw : live.running) {
    if (auto row = latest_of(db, daw, 0)) return describe_active_session(row->path, "guess", row);
  }
  try {
    auto rows = search_sessions_query(db, "", std::nullopt, 1);
    if (!rows.empty()) return describe_active_session(rows.front().path, "recent", rows.front());
  } catch (const std::exception&) {
    // An unreadable catalogue leaves nothing to show.
  }
  return std::nullopt;
}

void add_live_capabilities(const LiveState& live, ActiveSession& session) {
  // The session shown in the main window need not be the one open in its DAW, so it gets no live
  // buttons.
  if (session.source == "vellora-app") return;
  auto entry = std::find_if(live.connected.begin(), live.connected.end(),
                            [&](const LiveDaw& d) { return d.daw == session.daw; });
  // Without an entry the session keeps what describe_active_session gave it, such as a bridge's
  // capabilities.
  if (entry == live.connected.end()) return;
  std::vector<std::string> keys = {"live.status"};
  for (const auto& action : entry->actions) {
    if (action == "save") keys.emplace_back("live.save");
    // An unsure session may not be the project the DAW has open, so saving a version of it isn't
    // offered; the other actions still are.
    if (action == "save_version" && session.confident) keys.emplace_back("live.save_version");
    if (action == "insert_media") keys.emplace_back("live.import");
    if (action == "add_marker") keys.emplace_back("live.marker");
  }
  for (const auto& key : keys) append_unless_there(session.capabilities, key);
}

std::vector<Note> recent_notes(Connection& db, const ActiveSession& session) {
  fs::path file(session.path);
  try {
    // Asks by folder and by the name without its version suffix, so notes of the session's other
    // versions are found too.
    return notes_for_versions(db, path_text(file.parent_path()), session_base(session.name), session.path,
                              kLiveContextNotes);
  } catch (const std::exception&) {
    // The panel shows the session without its notes.
    return {};
  }
}

}  // namespace

LiveContext build_live_context(const LiveState& live, Connection& db) {
  LiveContext context;
  context.reaper = live.reaper;
  context.protools = live.protools;
  context.connected = live.connected;
  context.running = live.running;
  context.active = choose(live, db);
  if (context.active) {
    add_live_capabilities(live, *context.active);
    context.notes = recent_notes(db, *context.active);
  }
  return context;
}

LiveContext build_live_context(AppState& state, Connection& db) {
  // The copy is taken before the catalogue is asked, so the queries run without the live state's
  // lock.
  return build_live_context(copy_live_state(state), db);
}

// Absent values are written as null, so every key is present in the answer.
Json active_session_json(const ActiveSession& s) {
  Json out = Json::object();
  out["source"] = s.source;
  out["confident"] = s.confident;
  out["daw"] = s.daw;
  out["name"] = s.name;
  out["path"] = s.path;
  out["version"] = s.version ? Json(*s.version) : Json(nullptr);
  out["modified"] = s.modified ? Json(*s.modified) : Json(nullptr);
  if (s.project) {
    Json project = Json::object();
    project["id"] = s.project->id;
    project["name"] = s.project->name;
    project["client"] = s.project->client;
    project["path"] = s.project->path;
    project["unitLabel"] = s.project->unit_label;
    out["project"] = std::move(project);
  } else {
    out["project"] = nullptr;
  }
  out["unit"] = s.unit ? unit_json(*s.unit) : Json(nullptr);
  out["capabilities"] = s.capabilities;
  return out;
}

Json live_context_json(const LiveContext& context) {
  // Only the four fields passed on below are filled; the rest keep their defaults and are not
  // taken from the result.
  LiveState copies;
  copies.reaper = context.reaper;
  copies.protools = context.protools;
  copies.connected = context.connected;
  copies.running = context.running;
  // The copies are written exactly as "live-changed" writes them.
  Json state = live_state_json(copies);
  Json out = Json::object();
  out["reaper"] = std::move(state["reaper"]);
  out["protools"] = std::move(state["protools"]);
  out["connected"] = std::move(state["connected"]);
  out["running"] = std::move(state["running"]);
  out["active"] = context.active ? active_session_json(*context.active) : Json(nullptr);
  Json notes = Json::array();
  for (const auto& note : context.notes) notes.push_back(note_json(note));
  out["notes"] = std::move(notes);
  return out;
}

}  // namespace vellora
