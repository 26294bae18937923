#include "core/library/roots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/sqlite.h"
#include "core/base/text.h"
#include "core/catalog/roots_table.h"
#include "core/library/folder_available.h"
#include "core/library/running_scans.h"
#include "core/library/scan.h"
#include "platform/app_dirs.h"

namespace vellora {

namespace fs = std::filesystem;

std::optional<std::string> remove_root(Connection& db, int64_t id) {
  std::optional<std::string> path;
  {
    auto query = db.prepare("SELECT path FROM roots WHERE id = ?1");
    query.bind(1, id);
    if (query.step()) path = query.column_text(0);
  }
  db.execute("DELETE FROM roots WHERE id = ?1", id);
  if (!path) return path;

  // Rows that another root covers stay: a root inside this one keeps its own rows,
  // and a root around this one keeps all of them.
  std::vector<std::string> nested;
  for (const auto& other : list_root_rows(db)) {
    if (lies_inside(*path, other.path)) return path;
    if (lies_inside(other.path, *path)) nested.push_back(other.path);
  }
  // A scan still running over the folder would write its rows again after they are gone.
  stop_scans_under(*path, std::vector<fs::path>(nested.begin(), nested.end()));
  auto [lower, upper] = path_range_below(*path);
  for (const char* table : {"sessions", "projects"}) {
    std::string sql = std::string("DELETE FROM ") + table + " WHERE path >= ?1 AND path < ?2";
    int next = 3;
    for (size_t i = 0; i < nested.size(); ++i, next += 3) {
      sql += " AND NOT (path = ?" + std::to_string(next) + " OR (path >= ?" + std::to_string(next + 1) +
             " AND path < ?" + std::to_string(next + 2) + "))";
    }
    auto statement = db.prepare(sql);
    statement.bind(1, lower).bind(2, upper);
    next = 3;
    for (const auto& root : nested) {
      auto [nested_lower, nested_upper] = path_range_below(root);
      std::string exact = nested_lower.substr(0, nested_lower.size() - 1);
      statement.bind(next, exact).bind(next + 1, nested_lower).bind(next + 2, nested_upper);
      next += 3;
    }
    statement.run();
  }
  return path;
}

nlohmann::ordered_json scan_location_json(const ScanLocation& location) {
  nlohmann::ordered_json item = nlohmann::ordered_json::object();
  item["label"] = location.label;
  item["path"] = location.path;
  item["kind"] = location.kind;
  item["already"] = location.already;
  return item;
}

LocationPlaces default_location_places() {
  LocationPlaces places{home_dir().home, removable_media_folders(), std::nullopt};
  try {
    places.data_folder = application_data_dir();
  } catch (const std::exception&) {
    // Without a home folder there is no data folder to keep apart.
  }
  return places;
}

namespace {

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The kernel's and the system's own folders: scanning them would catalogue other programs'
// files and watch thousands of folders, and filing or backing up into them writes among the
// system's own files. Drives mounted under /run/media, and /var/tmp, stay allowed.
bool is_system_folder(const fs::path& path) {
  if (path == "/") return true;
  auto first = path.begin();
  if (first == path.end() || ++first == path.end()) return false;
  std::string top = first->native();
  if (top == "lib" || top == "lib32" || top == "lib64" || top == "libx32") return true;
  for (const char* system : {"bin", "boot", "dev", "etc", "proc", "sbin", "sys", "usr"}) {
    if (top == system) return true;
  }
  if (top == "run") return !lies_inside(path, "/run/media");
  if (top == "var") return !lies_inside(path, "/var/tmp");
  return false;
}

const char* purpose_of(FolderUse use) {
  return use == FolderUse::library ? "projects" : use == FolderUse::backups ? "backups" : "incoming files";
}

// Why `path` (or `real`, the folder it leads to) can't serve `use`, worded with `path`; none
// when it can. `new_inside` says `path` is only the parent of a folder about to be made.
std::optional<std::string> place_refusal(const fs::path& path, const std::optional<fs::path>& real,
                                         const LocationPlaces& places, FolderUse use, bool new_inside) {
  // Some systems keep the home folders under /var (/home a link to /var/home): a folder the
  // home folder leads to is the user's, wherever it really lies.
  std::error_code home_ec;
  fs::path real_home = places.home ? fs::canonical(*places.home, home_ec) : fs::path();
  bool in_home = real && places.home && !home_ec && lies_inside(*real, real_home) && real_home != "/";
  for (const fs::path* candidate : {&path, real ? &*real : nullptr}) {
    if (candidate == nullptr) continue;
    if (is_system_folder(*candidate) && !(in_home && candidate == &*real)) {
      return path_text(path) + " is a system folder, not a place for " + purpose_of(use);
    }
    if (places.data_folder && lies_inside(*candidate, *places.data_folder)) {
      return path_text(path) + " is " + (same_components(*candidate, *places.data_folder) ? "" : "inside ") +
             "Vellora's own data folder, not a place for " + purpose_of(use);
    }
    bool temporary = *candidate == "/tmp" || *candidate == "/var/tmp";
    if (temporary && use != FolderUse::inbox && !new_inside) {
      return path_text(path) + " is emptied when the computer restarts, so it can't keep your " +
             purpose_of(use) + ": choose or make a folder inside it, or elsewhere";
    }
  }
  return std::nullopt;
}

// `checked_user_folder`, where `new_inside` says a new folder is about to be made in it.
fs::path checked_folder(const std::string& typed, const LocationPlaces& places, FolderUse use,
                        bool new_inside) {
  fs::path path(expand_home(typed, places));
  if (!path.is_absolute()) {
    throw Error("\"" + typed + "\" is not a full path: give the folder's whole path, starting with /");
  }
  path = normalize_path_lexically(path);
  if (path == "/") {
    switch (use) {
      case FolderUse::library:
        throw Error("The whole disk can't be a library folder: choose the folder that holds your projects");
      case FolderUse::backups:
        throw Error("The whole disk can't take the backups: choose a folder on it");
      case FolderUse::inbox:
        throw Error("The whole disk can't be an inbox folder: choose the folder where new files arrive");
    }
  }
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (auto refusal = place_refusal(path, ec ? std::nullopt : std::optional(real), places, use, new_inside)) {
    throw Error(*refusal);
  }
  if (!is_folder(path)) {
    // Said apart from a missing folder, which the page offers to make: a file can't be made a folder.
    struct stat st {};
    bool something = ::stat(path.c_str(), &st) == 0;
    throw Error(path_text(path) + (something ? " is a file, not a folder" : " doesn't exist"));
  }
  if (on_unmounted_volume(path, places.media_folders)) {
    throw Error(path_text(path) + " is on a drive that isn't mounted");
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    int code = errno;
    throw Error("Vellora can't read " + path_text(path), Error(std::system_category().message(code)));
  }
  ::closedir(dir);
  return path;
}

}  // namespace

std::string expand_home(const std::string& typed, const LocationPlaces& places) {
  if ((typed == "~" || typed.rfind("~/", 0) == 0) && places.home && !places.home->empty()) {
    return path_text(*places.home) + typed.substr(1);
  }
  return typed;
}

fs::path checked_user_folder(const std::string& typed, const LocationPlaces& places, FolderUse use) {
  return checked_folder(typed, places, use, false);
}

std::optional<fs::path> folder_to_create(const std::string& typed, const LocationPlaces& places,
                                         FolderUse use) {
  fs::path path(expand_home(typed, places));
  struct stat st {};
  if (!path.is_absolute() || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  path = normalize_path_lexically(path);
  if (path.filename().empty()) path = path.parent_path();
  fs::path parent = path.parent_path();
  if (parent == path || parent == "/") return std::nullopt;
  // Inside the home folder the missing folders on the way are made too ("~/Music/Vellora
  // Projects" where ~/Music isn't there yet); elsewhere only the last one, so a mistyped drive
  // or folder name isn't made into a new tree.
  bool in_home = places.home && !places.home->empty() && lies_inside(path, *places.home);
  if (in_home) {
    while (!is_folder(parent) && lies_inside(parent, *places.home) && parent != *places.home) {
      parent = parent.parent_path();
    }
  }
  if (!is_folder(parent)) {
    throw Error(path_text(path.parent_path()) +
                " doesn't exist either: choose a folder inside one that exists");
  }
  // The folder to make is judged first: its own place is what the user chose.
  std::error_code ec;
  fs::path real = fs::canonical(parent, ec) / path.filename();
  if (auto refusal = place_refusal(path, ec ? std::nullopt : std::optional(real), places, use, false)) {
    throw Error(*refusal);
  }
  checked_folder(path_text(parent), places, use, true);
  return path;
}

void create_folder(const fs::path& path) {
  std::error_code made;
  if (!fs::create_directories(path, made) && made) {
    throw Error("Vellora can't create " + path_text(path), Error(made.message()));
  }
}

void create_new_folders(const std::vector<std::string>& typed, const std::vector<std::string>& stored,
                        const LocationPlaces& places, FolderUse use,
                        const std::function<void(const fs::path&)>& check_place) {
  for (const auto& entry : typed) {
    if (std::find(stored.begin(), stored.end(), entry) != stored.end()) continue;
    std::optional<fs::path> to_make = folder_to_create(entry, places, use);
    if (!to_make) continue;
    if (check_place) check_place(*to_make);
    create_folder(*to_make);
  }
}

std::vector<std::string> checked_folder_list(const std::vector<std::string>& typed,
                                             const std::vector<std::string>& stored,
                                             const LocationPlaces& places, FolderUse use) {
  std::vector<std::string> out;
  std::vector<std::string> added;
  for (const auto& entry : typed) {
    bool kept = std::find(stored.begin(), stored.end(), entry) != stored.end();
    std::string folder = kept ? entry : path_text(checked_user_folder(entry, places, use));
    // Twins stored earlier stay, as their drive may be away; a new entry may not add one.
    for (const auto& earlier : kept ? added : out) {
      if (path_text_key(earlier) == path_text_key(folder) || same_folder(earlier, folder)) {
        throw Error(folder + (folder == earlier ? "" : " (" + earlier + ")") +
                    " is in the list twice: give " +
                    (use == FolderUse::backups ? "each backup destination" : "each inbox folder") + " once");
      }
    }
    if (!kept) added.push_back(folder);
    out.push_back(std::move(folder));
  }
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::vector<ScanLocation> scan_locations(const LocationPlaces& places,
                                         const std::vector<std::string>& root_paths) {
  std::vector<ScanLocation> out;
  if (places.home && !places.home->empty()) {
    for (const char* name : {"Documents", "Music", "Desktop", "Downloads", "Videos"}) {
      fs::path path = *places.home / name;
      if (is_folder(path)) out.push_back({name, path_text(path), "home", false});
    }
  }
  for (const auto& media : places.media_folders) {
    std::error_code ec;
    fs::directory_iterator it(media, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      fs::path path = it->path();
      std::error_code canonical_error;
      if (fs::canonical(path, canonical_error) == "/") continue;
      // A drive folder that is not mounted now is only an empty mount point.
      if (!is_folder(path) || on_unmounted_volume(path, {media})) continue;
      out.push_back({path_text(path.filename()), path_text(path), "volume", false});
    }
  }
  for (auto& location : out) {
    for (const auto& root : root_paths) location.already = location.already || location.path == root;
  }
  return out;
}

}  // namespace vellora
