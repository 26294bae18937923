#pragma once
// The library's roots as the commands change them, and the folders proposed as roots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class Connection;

// Removes the root with `id` and the session and project rows under its folder,
// except rows that another root still covers. Returns the removed root's path, or
// none when no root had that id.
std::optional<std::string> remove_root(Connection& db, int64_t id);

// A folder proposed as a root.
struct ScanLocation {
  std::string label;
  std::string path;
  std::string kind;  // "home" or "volume"
  bool already = false;
};

// Where `scan_locations` looks: the home folder and the folders drives are mounted in; and
// Vellora's own data folder, which no folder the user gives may be or lie in.
struct LocationPlaces {
  std::optional<std::filesystem::path> home;
  std::vector<std::filesystem::path> media_folders;
  std::optional<std::filesystem::path> data_folder;
};

// The one JSON form of a proposed root: {"label", "path", "kind", "already"}.
nlohmann::ordered_json scan_location_json(const ScanLocation& location);

// The places of this machine.
LocationPlaces default_location_places();

// What a folder the user gives is for; refusals name it in the user's terms.
enum class FolderUse { library, backups, inbox, reaper_bridge, ableton_script };

// `typed` with a leading "~" (alone or before "/") standing for the home folder; any other text
// as it is.
std::string expand_home(const std::string& typed, const LocationPlaces& places);

// The folder that `typed` names, as every command that takes a folder from the user reads it:
// "~" expanded as `expand_home` does, the path made lexically normal ("lib/../lib/" is "lib").
// Throws Error, with a message for the user, for a path that is not absolute, for "/", for the
// system's own folders (/bin, /boot, /dev, /etc, /lib*, /proc, /run apart from /run/media, /sbin,
// /sys, /usr, /var apart from /var/tmp and /var/mnt) and anything in them, for Vellora's data folder and
// anything in it (each known by its text, by where links lead and by device and inode, so a bind
// mount of one is refused too; the home folder and anything in it is the user's, wherever it
// lies, except the data folder), for /tmp and /var/tmp themselves as library or backup folders (emptied at
// restart; folders inside them are fine), for a file or a missing folder, for a folder on a drive
// that isn't mounted and for one that can't be read.
std::filesystem::path checked_user_folder(const std::string& typed, const LocationPlaces& places,
                                          FolderUse use = FolderUse::library);

// The folder `typed` names when it doesn't exist yet but may be made: the path as
// `checked_user_folder` reads it, whose parent folder exists and passes the same checks; inside
// the home folder, the nearest folder on the way that exists does, and the missing ones between
// are made with it. None when the folder exists already (or anything is there under that name).
// Throws Error as `checked_user_folder` does, and when the parent folder is missing too outside
// the home folder.
std::optional<std::filesystem::path> folder_to_create(const std::string& typed, const LocationPlaces& places,
                                                      FolderUse use = FolderUse::library);

// Makes the folder at `path` and any missing folders on the way. Throws Error when it can't.
void create_folder(const std::filesystem::path& path);

// Makes the entries of `typed` that are new (not in `stored`) and don't exist yet, each where
// `folder_to_create` allows it (throwing as it does); `check_place`, when given, may refuse a
// folder by throwing before anything is made for it. Entries that exist are left as they are.
void create_new_folders(const std::vector<std::string>& typed, const std::vector<std::string>& stored,
                        const LocationPlaces& places, FolderUse use,
                        const std::function<void(const std::filesystem::path&)>& check_place = {});

// A list of folders stored whole (backup destinations, inbox folders) as the user changes it:
// entries already in `stored` stay as they are, since their drive may be unplugged now; each new
// entry goes through `checked_user_folder` and is kept in the form it gives. Throws Error when
// two entries name one folder (by their normal path or on disk), as "~/x" and "/home/me/x" do.
std::vector<std::string> checked_folder_list(const std::vector<std::string>& typed,
                                             const std::vector<std::string>& stored,
                                             const LocationPlaces& places, FolderUse use);

// Throws Error, worded as `checked_user_folder` words it, when `folder` is not absolute, is or
// lies in a system folder or Vellora's data folder, by its text, by the folder it leads to or by
// what that folder is on disk (a bind mount of one). Nothing else is checked: it may be missing.
void check_folder_place(const std::filesystem::path& folder, const LocationPlaces& places, FolderUse use);

// True when `path` is Vellora's data folder or lies in it, by its text or on disk (through a
// link or a bind mount). The one-argument form asks about this machine's data folder.
bool within_data_folder(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& data_folder);
bool within_data_folder(const std::filesystem::path& path);

// True when `a` and `b` are the same folder on disk (same device and inode), however each
// is reached; false when either can't be read.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Home folders that exist (Documents, Music, Desktop, Downloads, Videos), then the
// mounted drives; `already` when a root has exactly that path text.
std::vector<ScanLocation> scan_locations(const LocationPlaces& places,
                                         const std::vector<std::string>& root_paths);

}  // namespace vellora
