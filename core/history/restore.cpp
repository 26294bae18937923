#include "core/history/restore.h"

#include <sys/stat.h>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/sessions.h"
#include "core/daw/daw.h"
#include "core/formats/rpp.h"
#include "core/history/daw_backups.h"
#include "core/history/version_names.h"
#include "core/parse/dispatch.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.has_relative_path() ? path.parent_path() : fs::path();
  return parent.empty() ? fs::path(".") : parent;
}

bool exists_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// A REAPER backup kept in another folder (REAPER's "Backups") names its media relative to that
// folder; the restored copy lives beside the session, so paths that only work from the backup's
// folder are rewritten to work from the session's.
void rebase_restored_media(const fs::path& restored, const fs::path& backup_folder,
                           const fs::path& session_folder) {
  std::string text = read_session_bytes(restored.native(), "reading ");
  if (!is_valid_utf8(text))
    throw Error("reading " + path_text(restored), Error("stream did not contain valid UTF-8"));
  fs::path session_normal = normalize_path_lexically(session_folder);
  RppRewrite rewrite =
      rewrite_rpp_file_lines(text, [&](std::string_view written) -> std::optional<std::string> {
        if (written.starts_with("/") || is_foreign_absolute_path(written)) return std::nullopt;
        if (exists_followed(resolve_media_path(session_folder, written))) return std::nullopt;
        fs::path candidate = normalize_path_lexically(resolve_media_path(backup_folder, written));
        if (!exists_followed(candidate)) return std::nullopt;
        if (lies_inside(candidate, session_normal))
          return path_text(candidate.lexically_relative(session_normal));
        return path_text(candidate);
      });
  if (rewrite.changed > 0) write_file_atomically(restored, rewrite.text);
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

void check_restore_request(Connection& db, const fs::path& item, const fs::path& session,
                           const fs::path& fallback) {
  std::string session_text = path_text(session);
  auto row = get_session(db, session_text);
  if (!row || row->path != session.native()) throw Error("Session not found");
  std::string item_text = path_text(item);
  for (const auto& entry : session_history(session, fallback)) {
    if (entry.path == item_text && item_text == item.native()) return;
  }
  throw Error("That version isn't in this session's history");
}

fs::path restore_history_item(const fs::path& item, const fs::path& session, const fs::path& fallback) {
  if (is_own_snapshot(item, fallback)) return save_as_next_version(item, session);

  struct stat info {};
  if (::stat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw Error("Logic keeps these inside the project. Open it in Logic and use File › Revert to.");
  }
  fs::path restored = save_as_next_version(item, session);
  if (daw_for_file(session) == Daw::reaper && !same_components(folder_of(item), folder_of(session))) {
    rebase_restored_media(restored, folder_of(item), folder_of(session));
  }
  return restored;
}

}  // namespace vellora
