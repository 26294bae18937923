#include "core/library/project_folders.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/daw/daw.h"
#include "core/records/inbox_subfolder.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Folders a DAW keeps for itself beside its session file: caches, analysis, undo history and
// the media it manages. A file put there is lost to the user or breaks the session.
struct InternalFolders {
  Daw daw;
  std::array<std::string_view, 7> names;
};
constexpr std::array<InternalFolders, 5> kInternalFolders = {{
    {Daw::ardour, {"analysis", "dead", "dead_sounds", "externals", "interchange", "peaks", "plugins"}},
    {Daw::pro_tools, {"Session File Backups", "Fade Files", "Rendered Files"}},
    {Daw::ableton, {"Ableton Project Info"}},
    {Daw::studio_pro, {"History"}},
    {Daw::cubase, {"Edits", "Fades", "Images"}},
}};

bool is_internal_folder(const std::string& name, const std::set<Daw>& daws_here) {
  for (const auto& entry : kInternalFolders) {
    if (daws_here.count(entry.daw) == 0) continue;
    for (auto internal : entry.names) {
      if (!internal.empty() && internal == name) return true;
    }
  }
  return false;
}

// Names of the folders directly in `folder` (links followed), without the folders that a DAW
// whose session file lies beside them keeps for itself; none when it cannot be listed.
std::optional<std::vector<std::string>> folder_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  std::set<Daw> daws_here;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_error;
    if (!fs::is_directory(it->path(), status_error) || status_error) {
      if (auto daw = daw_for_file(it->path())) daws_here.insert(*daw);
      continue;
    }
    names.push_back(path_text(it->path().filename()));
  }
  std::erase_if(names, [&](const std::string& name) { return is_internal_folder(name, daws_here); });
  return names;
}

}  // namespace

std::vector<std::string> relative_folder_path(const fs::path& project_folder, const std::string& top) {
  std::vector<std::string> out;
  auto names = folder_names(project_folder / top);
  if (!names) return out;
  for (const auto& name : *names) {
    std::string text = top + "/" + name;
    if (text.find("/.") == std::string::npos) out.push_back(std::move(text));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> list_project_folders(const fs::path& project_folder,
                                              std::string_view sessions_folder) {
  std::vector<std::string> out;
  auto names = folder_names(project_folder);
  if (!names) return out;
  std::vector<std::string> tops;
  for (auto& name : *names) {
    if (name.empty() || name.front() == '.' || name == sessions_folder) continue;
    tops.push_back(std::move(name));
  }
  std::sort(tops.begin(), tops.end());
  for (const auto& top : tops) {
    out.push_back(top);
    for (auto& child : relative_folder_path(project_folder, top)) out.push_back(std::move(child));
  }
  return out;
}

std::vector<std::string> project_folders(Connection& db, std::string_view id) {
  auto project = get_project_row(db, id);
  if (!project) throw Error("Project not found");
  return list_project_folders(fs::path(project->path), project->meta.sessions_folder);
}

fs::path copy_into_project(const fs::path& project_folder, const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(file, ec)) || ec) throw Error(path_text(file) + " is not a file");
  fs::path target = project_folder / inbox_subfolder_for_kind(project_folder, file);
  fs::create_directories(target, ec);
  if (ec) throw Error(ec.message());

  std::string name = path_text(file.filename());
  if (name.empty()) throw Error("no file name");
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot);

  for (int counter = 1;; ++counter) {
    fs::path candidate =
        target / (counter == 1 ? name : stem + " (" + std::to_string(counter) + ")" + extension);
    std::error_code status_error;
    auto status = fs::status(candidate, status_error);
    if (!status_error && status.type() != fs::file_type::not_found) continue;
    // The copy creates its target exclusively: a name taken meanwhile moves on to the next.
    std::error_code copy_error;
    fs::copy_file(file, candidate, fs::copy_options::none, copy_error);
    if (!copy_error) return candidate;
    if (copy_error == std::errc::file_exists) continue;
    throw Error(copy_error.message());
  }
}

}  // namespace vellora
