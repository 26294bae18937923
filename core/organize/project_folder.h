#pragma once
// The project an organise decision makes: its record, filled from a project template, and for
// a new project its folder in the library, made through the journal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/batch.h"
#include "core/records/project_meta.h"
#include "core/records/project_templates.h"

namespace vellora {

// A new record from the template: a fresh id, status "Active", created now. An adopted folder
// ("adopted" layout) has no sessions folder of its own.
ProjectMeta new_project_record(const Template& t, std::string_view name, std::string_view client,
                               std::vector<Unit> units, std::string_view daw,
                               const std::optional<std::string>& layout);

// Where the sessions of a new project go.
struct PreparedProject {
  std::filesystem::path folder;       // the project folder, made
  std::filesystem::path unit_folder;  // its first unit's folder, not yet made
  ProjectMeta record;                 // not yet written
};

// Makes a free project folder for `name` in the client's folder of the library, with the
// template's folders, recorded in the batch as one created tree (a new client folder as a
// create of its own). Throws the journal's or the file system's error; what was recorded
// before stays in the batch.
PreparedProject prepare_project_folder(JournalBatch& batch, const std::filesystem::path& library,
                                       const Template& t, std::string_view name, std::string_view client,
                                       std::string_view daw);

}  // namespace vellora
