#include "core/library/project_edits.h"

#include <filesystem>
#include <functional>

#include "core/base/clock.h"
#include "core/base/sqlite.h"
#include "core/base/error.h"
#include "core/records/folder_meta.h"
#include "core/base/fsutil.h"
#include "core/records/project_meta.h"
#include "core/catalog/projects.h"
#include "core/library/scan.h"
#include "core/records/project_templates.h"
#include "core/base/text.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::path project_folder(Connection& db, std::string_view id) {
  auto row = get_project_row(db, id);
  if (!row) throw Error("Project not found");
  return row->path;
}

void rescan_project(Connection& db, const fs::path& folder) {
  ScanSummary summary = scan_root(db, folder, unix_now());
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

void add_unit(Connection& db, const std::vector<Template>& templates, std::string_view id,
              std::string_view name) {
  std::string trimmed = trim(name);
  if (trimmed.empty()) throw Error("Give it a name");
  edit_record(db, id, [&](const fs::path& folder, ProjectMeta& meta) {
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
    fs::create_directories(folder / meta.sessions_folder / folder_name);
    Unit unit;
    unit.number = code;
    unit.name = trimmed;
    unit.stage = meta.stages.empty() ? std::string("Active") : meta.stages.front();
    unit.folder = folder_name;
    meta.units.push_back(std::move(unit));
  });
}

}  // namespace vellora
