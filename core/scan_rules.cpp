/*
 * Judges by name and content whether a folder is passed over, and finds the project folder around
 * a path. A folder counts as a project when its .vellora/project.json is a regular file, and the
 * other checks build on that. Names are compared first; a folder whose name is in the table can
 * still be kept by its own record, its place under a library root or a project directly inside it.
 */
#include "core/scan_rules.h"

#include <system_error>

#include "core/path_key.h"
#include "core/text.h"

namespace vellora {

namespace fs = std::filesystem;

// Compared with a lowercased name, so an entry with a capital would never match.
const std::vector<std::string_view> kSkippedFolderNames = {
    "node_modules",
    "audio files",
    "bounced files",
    "rendered files",
    "fade files",
    "video files",
    "session file backups",
    "backup",
    "backups",
    "history",
    "autosaves",
    "samples",
    "recorded",
    "media",
    "peaks",
    "ableton project info",
    "library",
    "applications",
    ".trash",
    "sample packs",
    "splice",
    "native instruments",
    "kontakt",
    "spitfire",
    "plug-ins",
    "plugins",
    "vst",
    "vst3",
    "components",
    "presets",
    "impulse responses",
    "photos library.photoslibrary",
};

fs::path project_record_file(const fs::path& folder) {
  return folder / ".vellora" / "project.json";
}

bool has_project_record(const fs::path& folder) {
  // With the error code, a record that can't be examined counts as absent instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(project_record_file(folder), ec);
}

std::optional<fs::path> nearest_project_folder(const fs::path& path) {
  // The path itself is tested first, then each parent up to and including the file system root.
  fs::path at = path;
  while (true) {
    if (has_project_record(at)) return at;
    if (!at.has_relative_path()) return std::nullopt;
    fs::path parent = at.parent_path();
    if (parent == at) return std::nullopt;
    at = parent;
  }
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool holds_project_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (it->is_directory(kind) && has_project_record(it->path())) return true;
  }
  return false;
}

}  // namespace

bool is_skipped_folder(const fs::path& folder, const std::vector<fs::path>& library_roots) {
  fs::path name_path = folder.filename();
  if (name_path.empty() || name_path == "." || name_path == "..") return false;
  std::string name = to_lower(path_text(name_path));
  // These names are final: not even a project record inside keeps such a folder.
  if (name.starts_with(".") || (name.size() >= 4 && ends_with(name, ".app")) || name == "vellora backups") {
    return true;
  }
  bool in_table = false;
  for (auto entry : kSkippedFolderNames) {
    if (name == entry) {
      in_table = true;
      break;
    }
  }
  if (!in_table) return false;
  if (has_project_record(folder)) return false;
  if (const fs::path* root = deepest_folder_holding(folder, library_roots)) {
    // With the root /Music, /Music/Acme/Samples is 2 below and may be a client's or project's own
    // name, so it is kept unless a parent is a project.
    size_t below = component_count(folder) - component_count(*root);
    if (below <= 2 && !nearest_project_folder(folder)) return false;
  }
  return !holds_project_folder(folder);
}

}  // namespace vellora
