#include "core/catalog/projects.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/json_out.h"
#include "core/base/text.h"
#include "core/parse/audacity.h"

namespace vellora {
namespace {

using Json = nlohmann::ordered_json;

bool is_done_stage(std::string_view stage) {
  return stage == "Done" || stage == "Final" || stage == "Approved" || stage == "Delivered" ||
         stage == "Published";
}

std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& part : std::filesystem::path(std::string(text))) {
    // A trailing separator shows up as an empty last component.
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

ProjectRow read_project_row(const Statement& s) {
  return ProjectRow{s.column_text(0), parse_project_meta(s.column_text(1))};
}

uint32_t units_done(const ProjectMeta& meta) {
  return static_cast<uint32_t>(std::count_if(meta.units.begin(), meta.units.end(),
                                             [](const Unit& u) { return is_done_stage(u.stage); }));
}

// The record as a card writes it.
std::string meta_text(const ProjectMeta& meta) {
  std::string text;
  JsonWriter w(text);
  write_json(w, meta);
  return text;
}

// What a project's card shows of its record, as the catalogue keeps it beside the record.
struct CardParts {
  std::string text;  // the record as a card writes it
  std::string client_key;
  uint32_t units_done = 0;
  uint32_t units_total = 0;
};

CardParts card_parts(const ProjectMeta& meta) {
  CardParts card;
  card.text = meta_text(meta);
  card.client_key = to_lower(meta.client);
  card.units_done = units_done(meta);
  card.units_total = static_cast<uint32_t>(meta.units.size());
  return card;
}

}  // namespace

std::string folder_prefix(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return std::string(folder) + "/";
}

bool path_inside(std::string_view path, std::string_view folder) {
  auto inner = components(path);
  auto outer = components(folder);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

void upsert_project(Connection& db, std::string_view folder, const ProjectMeta& meta, int64_t seen) {
  std::string json = project_meta_compact(meta);
  CardParts card = card_parts(meta);
  // Run once per project folder a scan finds, so the statements are kept prepared.
  db.execute_cached("DELETE FROM projects WHERE path = ?1 AND id != ?2", folder, meta.id);
  db.execute_cached(
      "INSERT INTO projects(id, path, meta_json, seen, card, client_key, units_done, units_total)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
      "ON CONFLICT(id) DO UPDATE SET path = excluded.path, meta_json = excluded.meta_json,\n"
      "  seen = excluded.seen, card = excluded.card, client_key = excluded.client_key,\n"
      "  units_done = excluded.units_done, units_total = excluded.units_total",
      meta.id, folder, json, seen, card.text, card.client_key, card.units_done, card.units_total);
}

void fill_project_cards(Connection& db) {
  std::vector<std::pair<std::string, CardParts>> filled;
  auto rows = db.prepare("SELECT id, meta_json FROM projects WHERE card IS NULL");
  while (rows.step()) {
    std::string id = rows.column_text(0);
    try {
      ProjectMeta meta = parse_project_meta(rows.column_text_view(1));
      // The list finds a card's figures by its row's id and a decoded record's by the record's.
      if (meta.id == id) filled.emplace_back(std::move(id), card_parts(meta));
    } catch (const Error&) {
      // A damaged record keeps no card: the list leaves it out, `get_project_row` reports it.
    }
  }
  auto update = db.prepare(
      "UPDATE projects SET card = ?2, client_key = ?3, units_done = ?4, units_total = ?5 WHERE id = ?1");
  for (const auto& [id, card] : filled) {
    update.reset();
    update.bind_all(id, card.text, card.client_key, card.units_done, card.units_total);
    update.run();
  }
}

std::optional<ProjectRow> get_project_row(Connection& db, std::string_view id) {
  auto statement = db.cached("SELECT path, meta_json FROM projects WHERE id = ?1");
  statement->bind_all(id);
  if (!statement->step()) return std::nullopt;
  return read_project_row(*statement);
}

std::optional<std::string> get_project_path(Connection& db, std::string_view id) {
  auto statement = db.cached("SELECT path FROM projects WHERE id = ?1");
  statement->bind_all(id);
  if (!statement->step()) return std::nullopt;
  return statement->column_text(0);
}

std::vector<ProjectRow> list_projects_query(Connection& db) {
  auto statement = db.prepare("SELECT path, meta_json FROM projects");
  std::vector<ProjectRow> out;
  while (statement.step()) {
    std::string path = statement.column_text(0);
    std::string json = statement.column_text(1);
    try {
      out.push_back(ProjectRow{std::move(path), parse_project_meta(json)});
    } catch (const Error&) {
      // A damaged record is left out of the list; `get_project_row` reports it.
    }
  }
  return out;
}

void delete_project(Connection& db, std::string_view folder) {
  db.execute("DELETE FROM projects WHERE path = ?1", folder);
}

uint64_t prune_unseen(Connection& db, std::string_view root, int64_t seen,
                      const std::vector<std::string>& kept) {
  // Rows under the root: paths that begin with "<root>/". The range form selects the
  // same rows as a prefix comparison and lets the path index serve it ("0" follows "/").
  std::string prefix = folder_prefix(root);
  std::string upper = prefix.substr(0, prefix.size() - 1) + "0";
  uint64_t deleted = 0;
  for (const char* table : {"sessions", "projects"}) {
    std::string where = std::string(" WHERE path >= ?1 AND path < ?3 AND seen < ?2");
    if (kept.empty()) {
      deleted +=
          static_cast<uint64_t>(db.execute(std::string("DELETE FROM ") + table + where, prefix, seen, upper));
      continue;
    }
    std::vector<std::string> paths;
    auto select = db.prepare(std::string("SELECT path FROM ") + table + where);
    select.bind_all(prefix, seen, upper);
    while (select.step()) paths.push_back(select.column_text(0));
    auto remove = db.prepare(std::string("DELETE FROM ") + table + " WHERE path = ?1");
    for (const auto& path : paths) {
      bool keep =
          std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return path_inside(path, k); });
      if (keep) continue;
      remove.reset();
      remove.bind_all(path);
      deleted += static_cast<uint64_t>(remove.run());
    }
  }
  return deleted;
}

std::vector<SessionFamily> group_sessions(const std::vector<SessionRow>& rows) {
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<SessionRow>> groups;
  for (const auto& row : rows) groups[{row.dir, to_lower(row.base_name), row.daw}].push_back(row);

  std::vector<SessionFamily> families;
  families.reserve(groups.size());
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [](const SessionRow& a, const SessionRow& b) {
      uint32_t va = a.version.value_or(0);
      uint32_t vb = b.version.value_or(0);
      if (va != vb) return va > vb;
      return a.modified > b.modified;
    });
    // A session file with no project in it (left by a DAW stopped mid-save) is listed among
    // the versions but is never the one to open.
    auto usable = std::find_if(members.begin(), members.end(), [](const SessionRow& row) {
      return row.daw != "audacity" || !audacity_project_damaged(row.path);
    });
    SessionRow latest = usable != members.end() ? *usable : members.front();
    SessionFamily family{members.front().base_name, members.front().daw, std::move(latest),
                         std::move(members)};
    families.push_back(std::move(family));
  }
  std::vector<std::string> lowered;
  std::vector<size_t> order(families.size());
  for (size_t i = 0; i < families.size(); ++i) {
    order[i] = i;
    lowered.push_back(to_lower(families[i].base_name));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lowered[a] < lowered[b]; });
  std::vector<SessionFamily> sorted;
  sorted.reserve(families.size());
  for (size_t i : order) sorted.push_back(std::move(families[i]));
  return sorted;
}

Json session_family_json(const SessionFamily& family) {
  Json out = Json::object();
  out["baseName"] = family.base_name;
  out["daw"] = family.daw;
  out["latest"] = session_json(family.latest);
  Json versions = Json::array();
  for (const auto& row : family.versions) versions.push_back(session_json(row));
  out["versions"] = std::move(versions);
  return out;
}

namespace {

// A project row's card from the columns `kCardColumns` names: the stored card as it is, or for a
// row without one, the card of its record, whose figures are those of the id the record names.
std::optional<ListedCard> read_listed_card(const Statement& row) {
  ListedCard card;
  card.path = row.column_text(1);
  if (!row.is_null(3)) {
    card.card = row.column_text(3);
    card.figures_id = row.column_text(2);
    card.client_key = row.column_text(4);
    card.units_done = row.column_uint32(5);
    card.units_total = row.column_uint32(6);
    return card;
  }
  ProjectMeta meta;
  try {
    meta = parse_project_meta(row.column_text_view(7));
  } catch (const Error&) {
    // A damaged record is left out of the list; `get_project_row` reports it.
    return std::nullopt;
  }
  CardParts parts = card_parts(meta);
  card.card = std::move(parts.text);
  card.figures_id = meta.id;
  card.client_key = std::move(parts.client_key);
  card.units_done = parts.units_done;
  card.units_total = parts.units_total;
  return card;
}

// What a card is sorted by: its client in lower case, then its newest session.
struct CardKey {
  std::string_view client;
  std::optional<int64_t> last_modified;
};

// Positions of `keys` in list order: client (any case), then newest first, projects without
// sessions last within their client; ties keep the table's order.
std::vector<size_t> card_order(const std::vector<CardKey>& keys) {
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const CardKey& ka = keys[a];
    const CardKey& kb = keys[b];
    if (ka.client != kb.client) return ka.client < kb.client;
    if (ka.last_modified && kb.last_modified) return *ka.last_modified > *kb.last_modified;
    return ka.last_modified.has_value() && !kb.last_modified.has_value();
  });
  return order;
}

template <typename Items, typename AppendItem>
void append_array(std::string& out, const Items& items, AppendItem append_item) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    append_item(out, item);
  }
  out += ']';
}

// Appends one card of the list, as write_json(ProjectSummary) writes it, where `meta` is the
// record as write_json(ProjectMeta) writes it. Written by hand rather than value by value: a
// list holds thousands of cards of some fifty values each, and the writer's bookkeeping per
// value cost more than copying the stored record.
void append_card(std::string& out, std::string_view meta, std::string_view path, uint32_t session_count,
                 const std::vector<std::string>& daws, const std::optional<int64_t>& last_modified,
                 uint32_t done, uint32_t total, const std::array<uint32_t, kActivityDays>& activity) {
  out += R"({"meta":)";
  out += meta;
  out += R"(,"path":)";
  append_json_string(out, path);
  out += R"(,"sessionCount":)";
  append_json_number(out, session_count);
  out += R"(,"daws":)";
  append_array(out, daws, [](std::string& o, const std::string& daw) { append_json_string(o, daw); });
  out += R"(,"lastModified":)";
  if (last_modified) {
    append_json_number(out, *last_modified);
  } else {
    out += "null";
  }
  out += R"(,"unitsDone":)";
  append_json_number(out, done);
  out += R"(,"unitsTotal":)";
  append_json_number(out, total);
  out += R"(,"activity":)";
  append_array(out, activity, [](std::string& o, uint32_t count) { append_json_number(o, count); });
  out += '}';
}

}  // namespace

std::vector<ProjectSummary> list_projects(Connection& db, int64_t (*now)()) {
  std::vector<ProjectSummary> out;
  std::vector<std::string> clients;
  with_project_list(db, now ? now() : unix_now(), read_listed_card,
                    [&](const ProjectFigures& figures, const ListedCards&) {
                      for (auto& project : list_projects_query(db)) {
                        ProjectSummary summary;
                        // Two rows whose records name the same project share its figures.
                        SessionFigures f = figures.of(project.meta.id);
                        summary.session_count = f.count;
                        summary.last_modified = f.last_modified;
                        summary.daws = std::move(f.daws);
                        summary.activity = f.activity;
                        summary.units_total = static_cast<uint32_t>(project.meta.units.size());
                        summary.units_done = units_done(project.meta);
                        clients.push_back(to_lower(project.meta.client));
                        summary.project = std::move(project);
                        out.push_back(std::move(summary));
                      }
                    });
  std::vector<CardKey> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.push_back({clients[i], out[i].last_modified});
  std::vector<ProjectSummary> sorted;
  sorted.reserve(out.size());
  for (size_t i : card_order(keys)) sorted.push_back(std::move(out[i]));
  return sorted;
}

void write_project_list(Connection& db, JsonWriter& w, int64_t (*now)()) {
  // Each card is written with its figures once and kept: it is written again only after a
  // session changed or a day of its activity strip turned. The order comes from the kept cards.
  std::vector<const ListedCard*> rows;
  std::vector<CardKey> keys;
  with_project_list(db, now ? now() : unix_now(), read_listed_card,
                    [&](const ProjectFigures& figures, const ListedCards& listed) {
                      rows.reserve(listed.size());
                      keys.reserve(listed.size());
                      size_t bytes = 2;
                      int64_t at = figures.now();
                      for (const auto& [number, card] : listed) {
                        bool current = card.written_version != 0 &&
                                       figures.unchanged_since(card.figures_id, card.written_version) &&
                                       at >= card.written_at && at < card.written_until;
                        if (!current) {
                          SessionFigures f = figures.of(card.figures_id);
                          card.written.clear();
                          append_card(card.written, card.card, card.path, f.count, f.daws, f.last_modified,
                                      card.units_done, card.units_total, f.activity);
                          card.written_version = figures.version();
                          card.written_at = at;
                          card.written_until = f.same_until;
                          card.written_last_modified = f.last_modified;
                        }
                        rows.push_back(&card);
                        keys.push_back({card.client_key, card.written_last_modified});
                        bytes += card.written.size() + 1;
                      }
                      w.reserve(bytes);
                      w.begin_array();
                      for (size_t i : card_order(keys)) w.raw(rows[i]->written);
                      w.end_array();
                    });
}

Json project_summary_json(const ProjectSummary& s) {
  Json out = Json::object();
  out["meta"] = project_meta_json(s.project.meta);
  out["path"] = s.project.path;
  out["sessionCount"] = s.session_count;
  out["daws"] = s.daws;
  out["lastModified"] = optional_json(s.last_modified);
  out["unitsDone"] = s.units_done;
  out["unitsTotal"] = s.units_total;
  out["activity"] = s.activity;
  return out;
}

void write_json(JsonWriter& w, const ProjectSummary& s) {
  std::string card;
  append_card(card, meta_text(s.project.meta), s.project.path, s.session_count, s.daws, s.last_modified,
              s.units_done, s.units_total, s.activity);
  w.raw(card);
}

ProjectDetail get_project(Connection& db, std::string_view id) {
  auto project = get_project_row(db, id);
  if (!project) throw Error("Project not found");
  auto statement = db.prepare("SELECT * FROM sessions WHERE project_id = ?1");
  statement.bind_all(id);
  auto rows = collect_session_rows(statement);

  std::map<std::string, std::vector<SessionRow>> buckets;
  std::vector<SessionRow> others;
  for (auto& row : rows) {
    bool in_unit =
        row.unit_folder && std::any_of(project->meta.units.begin(), project->meta.units.end(),
                                       [&](const Unit& u) { return u.folder == *row.unit_folder; });
    if (in_unit) {
      buckets[*row.unit_folder].push_back(std::move(row));
    } else {
      others.push_back(std::move(row));
    }
  }
  ProjectDetail detail;
  for (const auto& unit : project->meta.units) {
    std::vector<SessionRow> bucket;
    if (auto it = buckets.find(unit.folder); it != buckets.end()) bucket = std::exchange(it->second, {});
    detail.units.push_back(UnitSessions{unit, group_sessions(bucket)});
  }
  detail.other_sessions = group_sessions(others);
  detail.project = std::move(*project);
  return detail;
}

Json project_detail_json(const ProjectDetail& detail) {
  Json out = Json::object();
  out["meta"] = project_meta_json(detail.project.meta);
  out["path"] = detail.project.path;
  Json units = Json::array();
  for (const auto& entry : detail.units) {
    Json families = Json::array();
    for (const auto& family : entry.sessions) families.push_back(session_family_json(family));
    Json unit = Json::object();
    unit["unit"] = unit_json(entry.unit);
    unit["sessions"] = std::move(families);
    units.push_back(std::move(unit));
  }
  out["units"] = std::move(units);
  Json others = Json::array();
  for (const auto& family : detail.other_sessions) others.push_back(session_family_json(family));
  out["otherSessions"] = std::move(others);
  return out;
}

}  // namespace vellora
