#include "core/history/restore.h"

#include <sys/stat.h>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/history/daw_backups.h"
#include "core/history/version_names.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.has_relative_path() ? path.parent_path() : fs::path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::vector<HistoryEntry> session_history(const fs::path& session, const fs::path& fallback) {
  std::vector<HistoryEntry> entries = list_history_snapshots(session, fallback);
  std::vector<HistoryEntry> backups = list_daw_backups(session);
  entries.insert(entries.end(), backups.begin(), backups.end());
  sort_history(entries);
  return entries;
}

bool is_own_snapshot(const fs::path& item, const fs::path& fallback) {
  return lies_inside(item, fallback) || path_text(item).find(".vellora/history") != std::string::npos;
}

fs::path restore_history_item(const fs::path& item, const fs::path& session, const fs::path& fallback) {
  if (is_own_snapshot(item, fallback)) return save_as_next_version(item, session);

  struct stat info {};
  if (::stat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw Error("Logic keeps these inside the project. Open it in Logic and use File › Revert to.");
  }
  fs::path restored = save_as_next_version(item, session);
  if (daw_for_file(session) == Daw::reaper && !same_components(folder_of(item), folder_of(session))) {
    // Seam: relative FILE paths of a REAPER backup from another folder get rebased once the media path
    // rewriting exists; until then the copy stays byte for byte.
  }
  return restored;
}

}  // namespace vellora
