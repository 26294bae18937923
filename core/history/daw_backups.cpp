/*
 * Lists the backups of a session by working out its program from the path, searching the folders
 * in that program's table rows, and keeping files whose names start and end as the row asks. Logic
 * sessions are handled apart, since their backups are folders inside the session itself. Matches
 * are gathered as plain paths, freed of the session and of repeats, and only then turned into
 * history entries and put in order. A folder that is missing or can't be opened counts as empty,
 * not as an error.
 */
#include "core/history/daw_backups.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/daw/daw.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Which name a backup's name must start with.
enum class Lead { stem, base, any };

// One place a DAW keeps backups of a session.
struct BackupPlace {
  // Several rows may name the same program; each of them is searched.
  Daw daw;
  std::string_view source;
  // Subfolders of the session's folder, searched in order; "" is the folder itself.
  std::vector<std::string_view> folders;
  // With `stem` the backup's name starts with the session's full name without extension, with
  // `base` only with the part split_version_suffix leaves as base.
  Lead lead;
  // Accepted endings of the lower-cased name; empty means the session's own extension.
  std::vector<std::string_view> endings;
};

// Built once, on first use. Names and endings are compared in lower case, so the endings here must
// be lower case too; the folder names are used as written.
const std::vector<BackupPlace>& backup_places() {
  static const std::vector<BackupPlace> places = {
      {Daw::reaper, "REAPER", {""}, Lead::stem, {".rpp-bak"}},
      {Daw::reaper, "REAPER", {"Backups"}, Lead::base, {".rpp-bak", ".rpp"}},
      {Daw::pro_tools, "Pro Tools", {"Session File Backups"}, Lead::base, {".ptx", ".ptf"}},
      {Daw::ardour, "Ardour / Mixbus", {""}, Lead::stem, {".bak"}},
      {Daw::ableton, "Ableton Live", {"Backup"}, Lead::base, {".als"}},
      {Daw::studio_pro, "Fender Studio Pro", {"History"}, Lead::base, {".song", ".autosave"}},
      {Daw::studio_pro, "Fender Studio Pro", {""}, Lead::stem, {".autosave"}},
      {Daw::cubase, "Cubase / Nuendo", {"", "Auto Saves"}, Lead::base, {".bak"}},
      {Daw::fl_studio, "FL Studio", {"Backup", "Backups", "backup", "backups"}, Lead::base, {}},
      {Daw::bitwig, "Bitwig Studio", {"Backup", "Backups", "backup", "backups"}, Lead::base, {}},
  };
  return places;
}

constexpr std::string_view kLogicSource = "Logic Pro";

std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> out;
  // The unique_ptr closes the directory on every way out. Entries come in whatever order the
  // system returns them, so the caller has to sort.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.push_back(folder / name);
  }
  return out;
}

bool is_file(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file counts as a file.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<Daw> session_daw(const fs::path& session) {
  // The extensions below are tried only when daw_for_file has no answer.
  if (auto daw = daw_for_file(session)) return daw;
  auto extension = lowercase_extension(session);
  if (extension == "logicx") return Daw::logic;
  if (extension == "band") return Daw::garage_band;
  return std::nullopt;
}

HistoryEntry entry_for(const fs::path& path, std::string_view source, bool restorable) {
  HistoryEntry entry;
  entry.path = path_text(path);
  // Time and size each fall back to 0, so a backup deleted since it was listed still gives an
  // entry instead of an error.
  entry.at = static_cast<int64_t>(file_modified_secs(path));
  struct stat info {};
  entry.size = ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  entry.name = path.has_filename() && path.filename() != "." && path.filename() != ".."
                   ? path_text(path.filename())
                   : std::string();
  entry.source = std::string(source);
  entry.restorable = restorable;
  return entry;
}

}  // namespace

std::vector<HistoryEntry> list_daw_backups(const fs::path& session) {
  // An empty path or a bare root names no session.
  if (session.empty() || !session.has_relative_path()) return {};
  std::optional<Daw> daw = session_daw(session);
  if (!daw) return {};
  fs::path folder = session.parent_path();
  // Both possible leads are lower-cased, like the names they are compared with, so matching
  // ignores case.
  std::string stem = to_lower(path_text(session.stem()));
  std::string base = to_lower(split_version_suffix(path_text(session.stem())).base);
  // Appending rather than "." + ... avoids a false -Wrestrict warning of GCC 12 at -O3.
  std::string own_ending = std::string(".").append(lowercase_extension(session).value_or(""));

  std::vector<fs::path> found;
  std::string_view source;
  bool restorable = true;
  if (*daw == Daw::logic) {
    source = kLogicSource;
    // These backups are folders, and their entries are marked as not restorable.
    restorable = false;
    // Each alternative has its own backup folder: session / "Alternatives" / alternative /
    // "Project File Backups" / backup. Stray files at the last level are skipped.
    for (const auto& alternative : list_folder(session / "Alternatives")) {
      for (const auto& backup : list_folder(alternative / "Project File Backups")) {
        if (is_folder(backup)) found.push_back(backup);
      }
    }
  }
  for (const auto& place : backup_places()) {
    if (place.daw != *daw) continue;
    // One label serves the whole list, so the rows of one program must all carry the same source
    // text; otherwise the last row would name the others' finds too.
    source = place.source;
    const std::string& lead = place.lead == Lead::stem ? stem : base;
    for (std::string_view sub : place.folders) {
      fs::path where = sub.empty() ? folder : folder / sub;
      for (const auto& path : list_folder(where)) {
        if (!is_file(path) && path.extension() != ".logicx") continue;
        std::string name = to_lower(path_text(path.filename()));
        // For "Song.rpp" in REAPER's first row, "Song.rpp-bak" beside it starts with "song" and
        // ends with ".rpp-bak" and is kept; "Song.rpp" itself fails on the ending.
        if (!name.starts_with(lead)) continue;
        bool ends = false;
        if (place.endings.empty()) {
          // A row without endings takes the session's own extension, so "Track.flp" looks for
          // names ending in ".flp".
          ends = name.ends_with(own_ending);
        } else {
          for (auto ending : place.endings) ends = ends || name.ends_with(ending);
        }
        if (ends) found.push_back(path);
      }
    }
  }

  // A session whose own name fits a row would otherwise be listed as its own backup.
  std::erase_if(found, [&](const fs::path& p) { return p == session; });
  // std::unique drops only neighbouring repeats, so the paths must be sorted first. The order
  // users of the list see comes from sort_history below.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<HistoryEntry> entries;
  for (const auto& path : found) entries.push_back(entry_for(path, source, restorable));
  sort_history(entries);
  return entries;
}

}  // namespace vellora
