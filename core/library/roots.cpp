#include "core/library/roots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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
// system's own files. Drives mounted under /run/media or /var/mnt, and /var/tmp, stay allowed.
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
  // Systems that keep /home under /var keep /mnt there too (/mnt a link to /var/mnt).
  if (top == "var") return !lies_inside(path, "/var/tmp") && !lies_inside(path, "/var/mnt");
  return false;
}

const char* purpose_of(FolderUse use) {
  switch (use) {
    case FolderUse::library:
      return "projects";
    case FolderUse::backups:
      return "backups";
    case FolderUse::inbox:
      return "incoming files";
    case FolderUse::reaper_bridge:
      return "the REAPER bridge";
    case FolderUse::ableton_script:
      return "the Live script";
  }
  return "projects";
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<fs::path> canonical_of(const std::optional<fs::path>& path) {
  std::error_code ec;
  if (!path || path->empty()) return std::nullopt;
  fs::path canonical = fs::canonical(*path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// The system's folders as the disk knows them: each top-level system folder and the folders
// directly in the ones that hold the system's data (/usr/share, /var/lib, /etc/...), so the
// same folder mounted again elsewhere (a bind mount) or reached through a link is still known.
// /run/media, /var/tmp, /var/home and /var/mnt are left out: what they hold is the user's.
std::vector<Identity> system_identities() {
  std::vector<Identity> out;
  for (const char* top : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc",
                          "/run", "/sbin", "/sys", "/usr", "/var"}) {
    if (auto id = identity_of(top)) out.push_back(*id);
  }
  for (const char* top : {"/boot", "/etc", "/run", "/usr", "/var"}) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(top), ::closedir);
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      fs::path folder = fs::path(top) / name;
      if (folder == "/run/media" || folder == "/var/tmp" || folder == "/var/home" || folder == "/var/mnt")
        continue;
      if (auto id = identity_of(folder)) out.push_back(*id);
    }
  }
  return out;
}

// Folders whose contents are the user's although they lie in a system folder.
std::vector<Identity> allowed_identities(const std::optional<fs::path>& real_home) {
  std::vector<Identity> out;
  for (const char* allowed : {"/run/media", "/var/tmp", "/var/mnt"}) {
    if (auto id = identity_of(allowed)) out.push_back(*id);
  }
  if (real_home && *real_home != "/") {
    if (auto id = identity_of(*real_home)) out.push_back(*id);
  }
  return out;
}

bool contains(const std::vector<Identity>& ids, const Identity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What `real` (a path with no links left in it) and each folder above it are on disk: a bind
// mount of a system folder or of the data folder has that folder's device and inode. Says
// "system" or "data" (`exact` when `real` itself is the data folder); empty when neither.
std::string identity_refusal(const fs::path& real, const std::optional<fs::path>& real_home,
                             const std::optional<fs::path>& data_folder, bool& exact) {
  std::optional<Identity> data = data_folder ? identity_of(*data_folder) : std::nullopt;
  std::vector<Identity> system = system_identities();
  std::vector<Identity> allowed = allowed_identities(real_home);
  std::optional<Identity> root = identity_of("/");
  bool judging_system = true;
  for (fs::path at = real;; at = at.parent_path()) {
    std::optional<Identity> id = identity_of(at);
    if (id) {
      if (data && *id == *data) {
        exact = at == real;
        return "data";
      }
      if (judging_system && contains(allowed, *id)) judging_system = false;
      if (judging_system && (contains(system, *id) || (at == real && root && *id == *root))) return "system";
    }
    if (at == at.parent_path() || at.parent_path() == "/") break;
  }
  return "";
}

// Why `path` (or `real`, the folder it leads to) can't serve `use`, worded with `path`; none
// when it can. `new_inside` says `path` is only the parent of a folder about to be made.
std::optional<std::string> place_refusal(const fs::path& path, const std::optional<fs::path>& real,
                                         const LocationPlaces& places, FolderUse use, bool new_inside) {
  // Some systems keep the home folders under /var (/home a link to /var/home): whatever the
  // home folder leads to is the user's, by the path typed or the one it leads to.
  std::optional<fs::path> real_home = canonical_of(places.home);
  std::optional<Identity> home_id = real_home && *real_home != "/" ? identity_of(*real_home) : std::nullopt;
  auto in_home = [&](const fs::path& candidate) {
    if (!places.home || places.home->empty() || *places.home == "/") return false;
    if (lies_inside(candidate, *places.home) || (home_id && lies_inside(candidate, *real_home))) return true;
    // The home folder mounted again at another path is the same home.
    for (fs::path at = candidate; home_id && at.has_relative_path(); at = at.parent_path()) {
      if (identity_of(at) == home_id) return true;
    }
    return false;
  };
  std::optional<fs::path> real_data = canonical_of(places.data_folder);
  auto data_refusal = [&](bool exact) {
    return path_text(path) + " is " + (exact ? "" : "inside ") +
           "Vellora's own data folder, not a place for " + purpose_of(use);
  };
  auto system_refusal = [&] {
    return path_text(path) + " is a system folder, not a place for " + purpose_of(use);
  };
  for (const fs::path* candidate : {&path, real ? &*real : nullptr}) {
    if (candidate == nullptr) continue;
    if (is_system_folder(*candidate) && !in_home(*candidate)) return system_refusal();
    for (const auto& data : {places.data_folder, real_data}) {
      if (data && lies_inside(*candidate, *data)) return data_refusal(same_components(*candidate, *data));
    }
    bool temporary = *candidate == "/tmp" || *candidate == "/var/tmp";
    bool keeps = use == FolderUse::library || use == FolderUse::backups;
    if (temporary && keeps && !new_inside) {
      return path_text(path) + " is emptied when the computer restarts, so it can't keep your " +
             purpose_of(use) + ": choose or make a folder inside it, or elsewhere";
    }
  }
  if (real) {
    bool exact = false;
    std::string by_identity = identity_refusal(*real, real_home, places.data_folder, exact);
    if (by_identity == "data") return data_refusal(exact);
    if (by_identity == "system") return system_refusal();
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
      case FolderUse::reaper_bridge:
      case FolderUse::ableton_script:
        break;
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
  // The home folder as typed and as the disk has it (/var/home/me where /home is a link).
  std::optional<fs::path> home;
  std::optional<fs::path> real_home = canonical_of(places.home);
  if (places.home && !places.home->empty() && lies_inside(path, *places.home)) {
    home = places.home;
  } else if (real_home && *real_home != "/" && lies_inside(path, *real_home)) {
    home = real_home;
  }
  if (home) {
    while (!is_folder(parent) && lies_inside(parent, *home) && parent != *home) parent = parent.parent_path();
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

void check_folder_place(const fs::path& folder, const LocationPlaces& places, FolderUse use) {
  if (!folder.is_absolute()) {
    throw Error("\"" + path_text(folder) +
                "\" is not a full path: give the folder's whole path, starting with /");
  }
  fs::path path = normalize_path_lexically(folder);
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (auto refusal = place_refusal(path, ec ? std::nullopt : std::optional(real), places, use, false)) {
    throw Error(*refusal);
  }
}

bool within_data_folder(const fs::path& path, const std::optional<fs::path>& data_folder) {
  if (!data_folder) return false;
  if (lies_inside(path, *data_folder)) return true;
  std::optional<Identity> data = identity_of(*data_folder);
  if (!data) return false;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  for (fs::path at = real;; at = at.parent_path()) {
    if (identity_of(at) == data) return true;
    if (at == at.parent_path()) return false;
  }
}

bool within_data_folder(const fs::path& path) {
  return within_data_folder(path, default_location_places().data_folder);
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
