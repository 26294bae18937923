#include "core/library/index_path.h"

#include <sys/stat.h>

#include <limits>
#include <optional>

#include "core/base/path_key.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/sessions.h"
#include "core/daw/daw.h"
#include "core/library/folder_available.h"
#include "core/library/scan.h"
#include "core/library/scan_rules.h"

namespace vellora {

namespace fs = std::filesystem;

bool in_hidden_folder(const fs::path& path, const std::vector<fs::path>& bases) {
  fs::path relative = path;
  if (const fs::path* base = deepest_folder_holding(path, bases)) {
    relative.clear();
    auto p = path.begin();
    for (const auto& b : *base) {
      if (b.empty()) continue;
      while (p != path.end() && p->empty()) ++p;
      ++p;
    }
    for (; p != path.end(); ++p) {
      if (!p->empty()) relative /= *p;
    }
  }
  std::vector<fs::path> parts;
  for (const auto& part : relative) {
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.empty() || parts.back() == "/") return false;
  parts.pop_back();
  for (const auto& part : parts) {
    const std::string& name = part.native();
    if (name.size() > 0 && name[0] == '.' && name != "." && name != "..") return true;
  }
  return false;
}

namespace {

bool regular_file_now(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folder_now(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_now(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

ScanSummary rescan(Connection& db, const fs::path& folder, int64_t generation) {
  ScanSummary summary = scan_root(db, folder, generation, ignore_progress);
  if (summary.state == ScanState::failed) throw *summary.error;
  return summary;
}

}  // namespace

IndexOutcome index_path(Connection& db, const fs::path& path, int64_t generation) {
  std::vector<fs::path> roots;
  std::vector<fs::path> library_roots;
  for (const auto& row : list_root_rows(db)) {
    roots.emplace_back(row.path);
    if (row.kind == "library") library_roots.emplace_back(row.path);
  }

  fs::path name = path.filename();
  bool is_record = name == "project.json" && path.parent_path().filename() == ".vellora";
  if (in_hidden_folder(path, roots) && !is_record) return IndexOutcome::Unchanged;

  if (is_record) {
    fs::path project = path.parent_path().parent_path();
    if (regular_file_now(path)) {
      rescan(db, project, generation);
    } else {
      delete_project(db, path_text(project));
    }
    return IndexOutcome::ProjectChanged;
  }

  const fs::path* root = deepest_folder_holding(path, roots);
  if (root) {
    for (fs::path at = path.parent_path(); lies_inside(at, *root) && !same_components(at, *root);
         at = at.parent_path()) {
      if (is_skipped_folder(at, library_roots)) return IndexOutcome::Unchanged;
      if (!at.has_relative_path()) break;
    }
    if (!folder_available(*root)) return IndexOutcome::Unchanged;
  }

  for (fs::path at = path;; at = at.parent_path()) {
    if (auto daw = daw_for_bundle(at)) {
      if (exists_now(at)) {
        auto owner = owner_of(at);
        upsert_session(db, build_session_row(at, daw_info(*daw).key, owner ? &*owner : nullptr), generation);
      } else {
        delete_session(db, path_text(at));
      }
      return IndexOutcome::SessionsChanged;
    }
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }

  if (auto daw = daw_for_file(path)) {
    if (regular_file_now(path)) {
      auto owner = owner_of(path);
      upsert_session(db, build_session_row(path, daw_info(*daw).key, owner ? &*owner : nullptr), generation);
    } else {
      delete_session(db, path_text(path));
    }
    return IndexOutcome::SessionsChanged;
  }

  if (folder_now(path)) {
    bool is_root = false;
    for (const auto& r : roots) is_root = is_root || same_components(r, path);
    if (!is_root && !is_skipped_folder(path, library_roots)) {
      ScanSummary summary = rescan(db, path, generation);
      if (summary.projects > 0) return IndexOutcome::ProjectChanged;
      if (summary.sessions > 0) return IndexOutcome::SessionsChanged;
      return IndexOutcome::Unchanged;
    }
    return IndexOutcome::Unchanged;
  }
  if (exists_now(path) || !root) return IndexOutcome::Unchanged;
  uint64_t removed = prune_unseen(db, path_text(path), std::numeric_limits<int64_t>::max(), {});
  return removed > 0 ? IndexOutcome::SessionsChanged : IndexOutcome::Unchanged;
}

}  // namespace vellora
