#include "core/inbox/filing.h"

#include <sys/stat.h>

#include <set>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/inbox_table.h"
#include "core/catalog/projects.h"
#include "core/journal/batch.h"
#include "core/journal/file_ops.h"
#include "core/journal/group.h"
#include "core/library/roots.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// The folder inside the project that a request names. Besides ".." and absolute paths, a
// folder is refused when a link on the way leads out of the project, so filing never writes
// outside the project chosen. A "." step is refused too: it would file into the project's top
// folder under a name ("Song/./a.wav") that reads as somewhere else; the top folder is "".
fs::path destination_folder(const fs::path& project, const std::string& subfolder) {
  if (subfolder.find("..") != std::string::npos || subfolder.starts_with('/')) throw Error("Invalid folder");
  // The project's own records are not a place for incoming files, and a control character in a
  // folder name is a mistake no file manager shows plainly.
  for (unsigned char c : subfolder) {
    if (c < 0x20 || c == 0x7f) throw Error("Invalid folder");
  }
  for (const auto& part : fs::path(subfolder)) {
    if (part == kMetaFolderName || part == ".") throw Error("Invalid folder");
  }
  fs::path folder = project / subfolder;
  std::error_code ec;
  fs::path real_project = fs::weakly_canonical(project, ec);
  if (ec) throw Error("Invalid folder");
  fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec || !lies_inside(real_folder, real_project)) throw Error("Invalid folder");
  return folder;
}

bool has_entry(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Lexical: the path's own spelling, "." and ".." steps refused, trailing separators dropped.
std::optional<fs::path> plain_steps(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  fs::path out;
  for (const auto& part : path) {
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) out /= part;
  }
  return out;
}

}  // namespace

bool is_inbox_file(const fs::path& path, const std::vector<fs::path>& inbox_folders) {
  auto file = plain_steps(path);
  if (!file || !file->has_parent_path()) return false;
  struct stat info {};
  if (::lstat(file->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
  fs::path folder = file->parent_path();
  // Vellora's own files (its lock, its catalogue) are never incoming files, whatever folder
  // around them is watched.
  if (within_data_folder(folder)) return false;
  for (const auto& inbox_given : inbox_folders) {
    fs::path inbox = normalize_path_lexically(inbox_given);
    if (!inbox.has_filename() && inbox.has_relative_path()) inbox = inbox.parent_path();
    if (!inbox.is_absolute() || inbox.filename().native().starts_with('.')) continue;
    if (same_components(folder, inbox)) return true;
    if (!same_components(folder.parent_path(), inbox) || folder.filename().native().starts_with('.'))
      continue;
    struct stat sub {};
    if (::lstat(folder.c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)) return true;
  }
  return false;
}

namespace {

// As `free_name_in`, passing over the names in `taken` as well.
fs::path free_name_besides(const fs::path& folder, const std::string& name, const std::set<fs::path>& taken) {
  fs::path candidate = folder / name;
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  for (unsigned n = 2; has_entry(candidate) || taken.count(candidate) != 0; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

// True when a move to `target` copied the file but the Trash refused the original: the journal
// then holds the move with the copy and the original both in place. The copy is in the project
// and the undo takes it away, so it counts as filed; offering the original again would only make
// a second copy.
bool copied_in_place_of_move(const JournalBatch& batch, const fs::path& target) {
  const std::string text = path_text(target);
  for (auto it = batch.ops().rbegin(); it != batch.ops().rend(); ++it) {
    const auto* move = std::get_if<op::Move>(&*it);
    if (move && move->to == text && move->partial) {
      struct stat info {};
      return ::lstat(target.c_str(), &info) == 0 && ::lstat(move->from.c_str(), &info) == 0;
    }
  }
  return false;
}

}  // namespace

fs::path free_name_in(const fs::path& folder, const std::string& name) {
  return free_name_besides(folder, name, {});
}

InboxFileResult file_inbox_items(Connection& db, const std::vector<FileRequest>& requests, InboxMode mode,
                                 const fs::path& journal_folder, const std::vector<fs::path>& inbox_folders) {
  JournalBatch batch =
      journal_batch_new("File " + std::to_string(requests.size()) + " from the inbox", journal_folder);
  // Each request's outcome, reported in the order of the requests.
  struct Outcome {
    std::optional<std::string> filed;
    std::optional<std::string> error;
  };
  std::vector<Outcome> outcomes(requests.size());
  // Moves are recorded together, with one flush, and then performed; copies one by one.
  JournalGroup moves;
  struct PlannedMove {
    size_t request;
    std::string name;
    fs::path target;
  };
  std::vector<PlannedMove> planned;
  std::set<fs::path> planned_targets;
  std::set<std::string> filed_sources;
  auto mark_filed = [&](size_t i, const fs::path& target) {
    std::string target_text = path_text(target);
    upsert_inbox(db, requests[i].path, "filed", requests[i].project_id, target_text, unix_now());
    outcomes[i].filed = std::move(target_text);
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    const FileRequest& request = requests[i];
    fs::path source(request.path);
    std::string name = source.filename().native();
    if (name == "." || name == "..") name.clear();
    name = to_valid_utf8(name);
    try {
      auto project = get_project_row(db, request.project_id);
      if (!project) throw Error("Project not found");
      fs::path folder = destination_folder(project->path, request.subfolder);
      if (name.empty()) throw Error("No file name");
      if (!is_inbox_file(source, inbox_folders)) throw Error("Only files in an inbox folder can be filed");
      // Moving the same file twice would fail on the missing source; copying it twice would
      // make a second copy nobody asked for.
      std::string key = path_key(source);
      if (filed_sources.count(key) != 0) throw Error("The same file is already filed by this request");
      // The moves planned so far have not happened yet: their names are taken all the same.
      fs::path target = free_name_besides(folder, name, planned_targets);
      filed_sources.insert(key);
      if (mode == InboxMode::copy) {
        journal_copy(batch, source, target);
        mark_filed(i, target);
      } else {
        moves.move(source, target);
        planned_targets.insert(target);
        planned.push_back({i, name, target});
      }
    } catch (const std::exception& e) {
      outcomes[i].error = name + ": " + error_text(e);
    }
  }
  if (!moves.empty()) {
    std::vector<std::optional<Error>> results = moves.run(batch);
    for (size_t k = 0; k < planned.size(); ++k) {
      const PlannedMove& move = planned[k];
      try {
        if (results[k] && !copied_in_place_of_move(batch, move.target)) throw *results[k];
        mark_filed(move.request, move.target);
        // Filed as a copy: the line says why the original is still in the inbox.
        if (results[k]) outcomes[move.request].error = move.name + ": " + error_text(*results[k]);
      } catch (const std::exception& e) {
        outcomes[move.request].error = move.name + ": " + error_text(e);
      }
    }
  }
  InboxFileResult result;
  for (auto& outcome : outcomes) {
    if (outcome.filed) result.filed.push_back(std::move(*outcome.filed));
    if (outcome.error) result.errors.push_back(std::move(*outcome.error));
  }
  result.batch_id = journal_batch_commit(std::move(batch), db);
  return result;
}

nlohmann::ordered_json to_json(const InboxFileResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["batchId"] = result.batch_id ? nlohmann::ordered_json(*result.batch_id) : nullptr;
  out["filed"] = result.filed;
  out["errors"] = result.errors;
  return out;
}

}  // namespace vellora
