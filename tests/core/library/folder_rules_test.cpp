#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/library/folder_available.h"
#include "core/library/roots.h"
#include "support/message_of.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::message_of;

// Every action that takes a folder from the user, each as the command behind it reads the
// folder: `typed` is what the user gave; the answer is the refusal, or "" when taken.
struct Action {
  const char* name;
  std::function<std::string(const std::string& typed, const LocationPlaces& places)> refusal;
};

std::vector<Action> folder_actions() {
  auto checked = [](FolderUse use) {
    return [use](const std::string& typed, const LocationPlaces& places) {
      return message_of([&] { checked_user_folder(typed, places, use); });
    };
  };
  auto placed = [](FolderUse use) {
    return [use](const std::string& typed, const LocationPlaces& places) {
      return message_of([&] { check_folder_place(fs::path(expand_home(typed, places)), places, use); });
    };
  };
  return {
      {"library", checked(FolderUse::library)},
      {"backups", checked(FolderUse::backups)},
      {"inbox", checked(FolderUse::inbox)},
      // A new library folder made inside the one typed.
      {"create",
       [](const std::string& typed, const LocationPlaces& places) {
         return message_of([&] {
           if (!folder_to_create(typed + "/New", places)) throw Error("nothing to make");
         });
       }},
      {"reaper bridge", placed(FolderUse::reaper_bridge)},
      {"live script", placed(FolderUse::ableton_script)},
  };
}

// Folders as producers have them, and places no folder the user gives may reach, each tried
// with every action: a home under /var/home (reached through a link too), a drive mounted on
// /mnt itself, the system's folders and Vellora's data folder by their text, through links and
// through bind mounts.
TEST(FolderRules, EveryActionTakesTheUsersFoldersAndRefusesSystemAndDataFoldersHoweverReached) {
  test::TempDir dir;
  test::PrivateMounts mounts;
  if (!mounts.reason().empty()) GTEST_SKIP() << mounts.reason();
  // A home under /var/home, as some systems keep them, and a link leading to it as /home does.
  if (!mounts.tmpfs("/var/home")) GTEST_SKIP() << mounts.reason();
  fs::path home = "/var/home/u";
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::create_directories(home / "Music");
  fs::create_directories(data / "templates");
  fs::create_directory_symlink(home, dir / "home-link");
  // A drive mounted on /mnt itself.
  if (!mounts.tmpfs("/mnt")) GTEST_SKIP() << mounts.reason();
  fs::create_directories("/mnt/plain");
  // System folders and the data folder mounted again elsewhere, read-only as an attacker's
  // would be, one of them inside the home folder.
  for (auto [from, to] : std::vector<std::pair<fs::path, fs::path>>{{"/etc", dir / "etc-bind"},
                                                                    {"/usr/share", dir / "share-bind"},
                                                                    {"/usr/share", home / "share-bind"},
                                                                    {data, dir / "data-bind"}}) {
    if (!mounts.bind(from, to, true)) GTEST_SKIP() << mounts.reason();
  }
  fs::create_directory_symlink("/etc", dir / "to-etc");
  fs::create_directory_symlink(data, dir / "to-data");

  LocationPlaces at_var_home{home, {"/mnt"}, data};
  LocationPlaces through_link{
      dir / "home-link", {"/mnt"}, dir / "home-link" / ".local/share/app.vellora.desktop"};
  std::string d = dir.path().string();
  struct Case {
    const char* how;
    const LocationPlaces& places;
    std::string typed;
    std::string refused;  // what the refusal says the folder is; "" when taken
  } cases[] = {
      {"home under /var/home, by ~", at_var_home, "~/Music", ""},
      {"home under /var/home, by its path", at_var_home, "/var/home/u/Music", ""},
      {"home through a link, by ~", through_link, "~/Music", ""},
      {"home through a link, by its real path", through_link, "/var/home/u/Music", ""},
      {"drive mounted on /mnt", at_var_home, "/mnt/plain", ""},
      {"system folder by text", at_var_home, "/etc", "a system folder"},
      {"system folder under /var", at_var_home, "/var/lib", "a system folder"},
      {"system folder by link", at_var_home, d + "/to-etc", "a system folder"},
      {"system folder by bind mount", at_var_home, d + "/etc-bind", "a system folder"},
      {"system subfolder by bind mount", at_var_home, d + "/share-bind", "a system folder"},
      {"system folder by bind mount in the home", at_var_home, "~/share-bind", "a system folder"},
      {"data folder by path", at_var_home, data.string(), "Vellora's own data folder"},
      {"data folder by link", at_var_home, d + "/to-data", "Vellora's own data folder"},
      {"data folder by bind mount", at_var_home, d + "/data-bind", "Vellora's own data folder"},
      {"data folder by real path, home a link", through_link, data.string(), "Vellora's own data folder"},
  };
  for (const auto& action : folder_actions()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(action.name) + ": " + c.how + " (" + c.typed + ")");
      std::string refusal = action.refusal(c.typed, c.places);
      if (c.refused.empty()) {
        EXPECT_EQ(refusal, "");
      } else {
        bool says = refusal.find(" is " + c.refused) != std::string::npos ||
                    refusal.find(" is inside " + c.refused) != std::string::npos;
        EXPECT_TRUE(says) << refusal;
      }
    }
  }
  // The refusal names the folder as typed and what it is for.
  EXPECT_EQ(message_of([&] { checked_user_folder(d + "/etc-bind", at_var_home, FolderUse::backups); }),
            d + "/etc-bind is a system folder, not a place for backups");
  EXPECT_EQ(message_of([&] { checked_user_folder(d + "/data-bind", at_var_home, FolderUse::inbox); }),
            d + "/data-bind is Vellora's own data folder, not a place for incoming files");
  EXPECT_EQ(message_of([&] { check_folder_place("/proc/self/cwd", at_var_home, FolderUse::reaper_bridge); }),
            "/proc/self/cwd is a system folder, not a place for the REAPER bridge");
  // Where /home lives under /var, /mnt does too: a drive there is the user's (none is mounted here).
  EXPECT_EQ(message_of([&] { checked_user_folder("/var/mnt/Drive", at_var_home); }),
            "/var/mnt/Drive doesn't exist");
  // Only the file system beneath a mount point makes a drive "not mounted": a folder left empty
  // in a media folder that is no mount itself still is.
  EXPECT_FALSE(on_unmounted_volume("/mnt/plain", {"/mnt"}));
  fs::create_directories(home / "media" / "Gone");
  EXPECT_TRUE(on_unmounted_volume(home / "media" / "Gone", {home / "media"}));
}

// Nothing inside the data folder is ever the user's, whatever folder around it was chosen.
TEST(FolderRules, TheDataFolderIsKnownThroughLinksAndBindMounts) {
  test::TempDir dir;
  fs::path data = dir / "share" / "app.vellora.desktop";
  fs::create_directories(data / "templates");
  fs::create_directory_symlink(data, dir / "to-data");
  EXPECT_TRUE(within_data_folder(data / "templates", data));
  EXPECT_TRUE(within_data_folder(dir / "to-data" / "templates", data));
  EXPECT_FALSE(within_data_folder(dir / "share", data));
  EXPECT_FALSE(within_data_folder(dir / "share", std::nullopt));
  test::PrivateMounts mounts;
  if (!mounts.reason().empty()) GTEST_SKIP() << mounts.reason();
  if (!mounts.bind(data, dir / "bound", false)) GTEST_SKIP() << mounts.reason();
  EXPECT_TRUE(within_data_folder(dir / "bound", data));
  EXPECT_TRUE(within_data_folder(dir / "bound" / "templates", data));
}

}  // namespace
}  // namespace vellora
