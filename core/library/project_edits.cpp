#include "core/library/project_edits.h"

#include <filesystem>
#include <functional>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/library/scan.h"
#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"
#include "core/records/project_templates.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::path project_folder(Connection& db, std::string_view id) {
  auto row = get_project_row(db, id);
  if (!row) throw Error("Project not found");
  return row->path;
}

void rescan_project(Connection& db, const fs::path& folder) {
  ScanSummary summary = scan_root(db, folder, next_generation());
  if (summary.state == ScanState::failed) throw *summary.error;
}

// Reads the folder's own record (not the catalogue's copy), changes it, writes it
// back and rescans the folder.
void edit_record(Connection& db, std::string_view id,
                 const std::function<void(const fs::path& folder, ProjectMeta&)>& change) {
  fs::path folder = project_folder(db, id);
  ProjectMeta meta = read_project_meta(folder);
  change(folder, meta);
  write_project_meta(folder, meta);
  rescan_project(db, folder);
}

}  // namespace

void set_unit_stage(Connection& db, std::string_view id, std::string_view folder, std::string_view stage) {
  edit_record(db, id, [&](const fs::path&, ProjectMeta& meta) {
    for (auto& unit : meta.units) {
      if (unit.folder == folder) {
        unit.stage = std::string(stage);
        return;
      }
    }
    throw Error("Unit not found");
  });
}

void set_project_status(Connection& db, std::string_view id, std::string_view status) {
  edit_record(db, id, [&](const fs::path&, ProjectMeta& meta) { meta.status = std::string(status); });
}

namespace {

// Creates `folder` and any missing folders above it; answers the ones it created, deepest
// first, so a failed edit can take them away again.
std::vector<fs::path> make_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  fs::create_directories(folder);
  return missing;
}

}  // namespace

void add_unit(Connection& db, const std::vector<Template>& templates, std::string_view id,
              std::string_view name) {
  std::string trimmed = trim(name);
  if (trimmed.empty()) throw Error("Give it a name");
  fs::path folder = project_folder(db, id);
  ProjectMeta meta = read_project_meta(folder);
  auto sessions = sessions_dir(folder, meta);
  if (!sessions) {
    throw Error("The project's sessions folder \"" + meta.sessions_folder +
                "\" lies outside the project, so no unit was added");
  }
  uint64_t number = meta.units.size() + 1;
  std::string code;
  for (const auto& t : templates) {
    if (!meta.template_id.empty() && t.id == meta.template_id) {
      code = unit_code(t.num_style, number);
      break;
    }
  }
  if (code.empty()) code = unit_code("digits", number);
  std::string folder_name = code + " " + sanitize_file_name(trimmed);
  check_name_length(folder_name);
  std::vector<fs::path> made = make_folders(*sessions / folder_name);
  Unit unit;
  unit.number = code;
  unit.name = trimmed;
  unit.stage = meta.stages.empty() ? std::string("Active") : meta.stages.front();
  unit.folder = folder_name;
  meta.units.push_back(std::move(unit));
  try {
    write_project_meta(folder, meta);
  } catch (...) {
    // A unit folder the record doesn't list would be left over on every retry (a full disk).
    // Only folders made here, and still empty, go.
    for (const auto& path : made) {
      std::error_code ec;
      fs::remove(path, ec);
    }
    throw;
  }
  rescan_project(db, folder);
}

}  // namespace vellora
