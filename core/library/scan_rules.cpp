#include "core/library/scan_rules.h"

#include <dirent.h>

#include <system_error>

#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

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

bool has_project_record(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(project_json_path(folder), ec);
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool holds_project_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
    fs::path child = folder / name;
    std::error_code ec;
    if (fs::is_directory(child, ec) && has_project_record(child)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool is_skipped_folder(const fs::path& folder, const std::vector<fs::path>& library_roots) {
  fs::path name_path = folder.filename();
  if (name_path.empty() || name_path == "." || name_path == "..") return false;
  const std::string& raw = name_path.native();
  bool ascii = true;
  for (unsigned char c : raw) ascii = ascii && c < 0x80;
  std::string name;
  if (ascii) {
    name = raw;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    name = to_lower(path_text(name_path));
  }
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
    size_t below = component_count(folder) - component_count(*root);
    if (below <= 2 && !find_project_root(folder)) return false;
  }
  return !holds_project_folder(folder);
}

}  // namespace vellora
