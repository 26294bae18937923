#include "core/library/import_files.h"

#include "core/base/error.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/library/project_folders.h"

namespace vellora {

std::vector<std::string> import_to_project(Connection& db, std::string_view id,
                                           const std::vector<std::string>& paths) {
  auto row = get_project_row(db, id);
  if (!row) throw Error("Project not found");
  std::vector<std::string> copies;
  for (const auto& path : paths) copies.push_back(path_text(copy_into_project(row->path, path)));
  return copies;
}

}  // namespace vellora
