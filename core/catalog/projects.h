#pragma once
// Projects in the catalogue: the `projects` table (id, folder, compact record,
// scan generation), pruning what a scan no longer saw, session families, and the
// project list and project page the front end shows.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/sqlite.h"
#include "core/catalog/project_figures.h"
#include "core/catalog/sessions.h"
#include "core/records/project_meta.h"

namespace vellora {

// A catalogued project: its folder and the catalogue's copy of its record.
struct ProjectRow {
  std::string path;
  ProjectMeta meta;
};

// All catalogued versions of one session, latest first.
struct SessionFamily {
  std::string base_name;
  std::string daw;
  SessionRow latest;
  std::vector<SessionRow> versions;
};

// Stores the project under its id, with what its card in the list shows of the record; a row
// of another id for the same folder is dropped.
void upsert_project(Connection& db, std::string_view folder, const ProjectMeta& meta, int64_t seen);

// Fills the card columns of every project row that has none from its stored record. A row whose
// record does not read, or names another id than its row, keeps none and is listed from the
// record as it stands.
void fill_project_cards(Connection& db);

// The project with this id; none when no row has it; an error when its record does not parse.
std::optional<ProjectRow> get_project_row(Connection& db, std::string_view id);
// The folder of the project with this id, without reading its record; none when no row has it.
std::optional<std::string> get_project_path(Connection& db, std::string_view id);

// Every project whose record parses, in the table's order.
std::vector<ProjectRow> list_projects_query(Connection& db);

void delete_project(Connection& db, std::string_view folder);

// Deletes the session and project rows under `root` whose generation is below
// `seen`, except rows inside one of `kept` (whole path components); returns how
// many rows went.
uint64_t prune_unseen(Connection& db, std::string_view root, int64_t seen,
                      const std::vector<std::string>& kept);

// Folds session rows into families by folder, base name (any case) and DAW.
std::vector<SessionFamily> group_sessions(const std::vector<SessionRow>& rows);

nlohmann::ordered_json session_family_json(const SessionFamily& family);

// One project card of the library.
struct ProjectSummary {
  ProjectRow project;
  uint32_t session_count = 0;
  std::vector<std::string> daws;
  std::optional<int64_t> last_modified;
  uint32_t units_done = 0;
  uint32_t units_total = 0;
  std::array<uint32_t, kActivityDays> activity{};
};

// Every project with its figures, sorted by client (any case), then newest first.
// `now` gives the current Unix time; it is read once for the whole list.
std::vector<ProjectSummary> list_projects(Connection& db, int64_t (*now)() = nullptr);
nlohmann::ordered_json project_summary_json(const ProjectSummary& summary);
void write_json(JsonWriter& w, const ProjectSummary& summary);
// The whole list as one JSON array, the same text as writing every summary of list_projects,
// written straight from the catalogue rows without building the summaries.
void write_project_list(Connection& db, JsonWriter& w, int64_t (*now)() = nullptr);

// One unit of the project page with its session families.
struct UnitSessions {
  Unit unit;
  std::vector<SessionFamily> sessions;
};

// The project page: record, folder, units with their sessions, other sessions.
struct ProjectDetail {
  ProjectRow project;
  std::vector<UnitSessions> units;
  std::vector<SessionFamily> other_sessions;
};

// The project page of `id`; Error "Project not found" when no row has it.
ProjectDetail get_project(Connection& db, std::string_view id);
nlohmann::ordered_json project_detail_json(const ProjectDetail& detail);

// Text of a folder path as a prefix for whole-component tests: trailing "/" and
// "\" removed, then one "/" added.
std::string folder_prefix(std::string_view folder);

// True when `path` equals `folder` or lies inside it, compared by components.
bool path_inside(std::string_view path, std::string_view folder);

}  // namespace vellora
