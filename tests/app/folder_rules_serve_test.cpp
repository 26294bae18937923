// The folder rules as every command that takes a folder meets them, in a mount namespace of the
// test's own: a home under /var/home, a drive mounted on /mnt itself, and bind mounts of system
// folders and of the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/records/folder_meta.h"
#include "support/library_fixture.h"
#include "support/private_mounts.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A home at /var/home/u on a tmpfs of its own and a drive on /mnt, as the program sees them.
struct Machine {
  TempDir dir;
  PrivateMounts mounts;
  fs::path home = "/var/home/u";
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";

  // Empty when everything could be mounted; else why not, for the test to skip with.
  std::string prepare() {
    if (!mounts.reason().empty()) return mounts.reason();
    if (!mounts.tmpfs("/var/home") || !mounts.tmpfs("/mnt")) return mounts.reason();
    for (const fs::path& folder : {home / "Music", home / "Downloads", home / ".config" / "REAPER",
                                   home / "User Library", data, fs::path("/mnt/plain")}) {
      fs::create_directories(folder);
    }
    if (!mounts.bind("/etc", dir / "etc-bind", true) || !mounts.bind(data, dir / "data-bind", false)) {
      return mounts.reason();
    }
    fs::create_directory_symlink("/etc", dir / "to-etc");
    fs::create_directory_symlink(data, dir / "to-data");
    return "";
  }
};

// Each command that takes a folder, called with `folder`.
struct FolderCommand {
  const char* name;
  std::function<HttpResult(ServeProcess&, const std::string&)> call;
};

std::vector<FolderCommand> folder_commands() {
  auto setting = [](const char* key) {
    return [key](ServeProcess& app, const std::string& folder) {
      return app.invoke("set_setting", {{"key", key}, {"value", folder}});
    };
  };
  return {
      {"add_root",
       [](ServeProcess& app, const std::string& f) {
         return app.invoke("add_root", {{"path", f}, {"kind", "library"}});
       }},
      {"add_root create",
       [](ServeProcess& app, const std::string& f) {
         return app.invoke("add_root", {{"path", f + "/New"}, {"kind", "library"}, {"create", true}});
       }},
      {"backup_set_targets",
       [](ServeProcess& app, const std::string& f) {
         return app.invoke("backup_set_targets", {{"targets", {f}}});
       }},
      {"inbox_set_folders",
       [](ServeProcess& app, const std::string& f) {
         return app.invoke("inbox_set_folders", {{"folders", {f}}});
       }},
      {"create_project",
       [](ServeProcess& app, const std::string& f) {
         json input = {{"root", f}, {"templateId", "music-single"}, {"client", "Nova"}, {"name", "Blue"}};
         return app.invoke("create_project", {{"input", input}});
       }},
      {"install_reaper_bridge",
       [](ServeProcess& app, const std::string& f) {
         return app.invoke("install_reaper_bridge", {{"resourceDir", f}});
       }},
      {"install_ableton_script",
       [](ServeProcess& app, const std::string& f) {
         return app.invoke("install_ableton_script", {{"userLibrary", f}});
       }},
      {"reaper.resourceDir", setting("reaper.resourceDir")},
      {"ableton.userLibrary", setting("ableton.userLibrary")},
  };
}

// Every command refuses the system's folders and Vellora's own data folder however they are
// reached, and keeps nothing of a refused folder.
TEST(FolderRulesServe, EveryFolderCommandRefusesSystemAndDataFoldersAndKeepsNothing) {
  Machine machine;
  if (std::string reason = machine.prepare(); !reason.empty()) GTEST_SKIP() << reason;
  ServeProcess app(ServeOptions{machine.home, {}});
  std::string d = machine.dir.path().string();
  const std::vector<std::string> refused = {"/etc",          "/var/lib",       d + "/to-etc",
                                            d + "/etc-bind", "/proc/self/cwd", machine.data.string(),
                                            d + "/to-data",  d + "/data-bind"};
  json inbox_before = app.invoke("inbox_get_folders").json();
  for (const auto& command : folder_commands()) {
    for (const auto& folder : refused) {
      HttpResult r = command.call(app, folder);
      EXPECT_EQ(r.status, 400) << command.name << " " << folder << ": " << r.body;
    }
  }
  json settings = app.invoke("get_settings").json();
  EXPECT_FALSE(settings.contains("reaper.resourceDir")) << settings;
  EXPECT_FALSE(settings.contains("ableton.userLibrary")) << settings;
  EXPECT_EQ(app.invoke("list_roots").json(), json::array());
  EXPECT_EQ(app.invoke("backup_get_targets").json(), json::array());
  EXPECT_EQ(app.invoke("inbox_get_folders").json(), inbox_before);
  EXPECT_FALSE(fs::exists("/var/lib/Scripts"));
  EXPECT_FALSE(fs::exists(machine.data / "Scripts"));
  EXPECT_FALSE(fs::exists(machine.data / "Remote Scripts"));
  EXPECT_FALSE(fs::exists(machine.data / "New"));
}

// A home under /var/home and a drive on /mnt are the user's for every command; a library and
// a backup destination never hold one another, whichever comes first.
TEST(FolderRulesServe, HomesUnderVarAndDrivesOnMntAreTakenAndBackupsNeverLieInALibrary) {
  Machine machine;
  if (std::string reason = machine.prepare(); !reason.empty()) GTEST_SKIP() << reason;
  ServeProcess app(ServeOptions{machine.home, {}});
  fs::path home = machine.home;
  for (const auto& [command, folder] : std::vector<std::pair<std::string, fs::path>>{
           {"add_root", home / "Music"},
           {"add_root create", home},
           {"create_project", home / "Music"},
           {"backup_set_targets", "/mnt/plain"},
           {"inbox_set_folders", home / "Downloads"},
           {"install_reaper_bridge", home / ".config" / "REAPER"},
           {"install_ableton_script", home / "User Library"},
       }) {
    for (const auto& c : folder_commands()) {
      if (c.name != command) continue;
      HttpResult r = c.call(app, folder.string());
      EXPECT_EQ(r.status, 200) << command << " " << folder << ": " << r.body;
    }
  }
  EXPECT_TRUE(fs::exists(home / ".config" / "REAPER" / "Scripts" / "Vellora" / "Vellora_Bridge.lua"));
  // The library around the backup destination, after it.
  auto around = app.invoke("add_root", {{"path", "/mnt"}, {"kind", "library"}});
  EXPECT_EQ(around.status, 400);
  EXPECT_EQ(
      around.json(),
      "That folder holds your backup destination /mnt/plain: backups there would be scanned and backed up "
      "with your projects. Choose a library folder beside it, or another backup destination first");
  // The backup destination inside the library, after it.
  fs::create_directories(home / "Music" / "Backups");
  auto inside =
      app.invoke("backup_set_targets", {{"targets", {"/mnt/plain", (home / "Music" / "Backups").string()}}});
  EXPECT_EQ(inside.status, 400);
  EXPECT_EQ(app.invoke("backup_get_targets").json(), json::array({"/mnt/plain"}));
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// An inbox folder that holds Vellora's data folder (~/.local/share): what lies in the data folder
// is never offered, and never filed when asked for by its path.
TEST(FolderRulesServe, TheInboxNeverOffersOrFilesTheDataFolder) {
  TempDir home;
  fs::path share = home / ".local" / "share";
  fs::path project = home / "Library" / "Acme" / "Moon River";
  write_project_meta(project, project_meta("moon-river", "Moon River", "Acme"));
  ServeProcess app(ServeOptions{home.path(), {}});
  write_file(share / "Stems" / "take.wav", wav_bytes(48000));
  write_file(app.data_dir() / "stray.wav", wav_bytes(48000));
  ASSERT_EQ(app.invoke("add_root", {{"path", (home / "Library").string()}, {"kind", "library"}}).status, 200);
  ASSERT_EQ(app.invoke("inbox_set_folders", {{"folders", {share.string()}}}).status, 200);
  // The project is there to file into, so a refusal below can only be the data folder's.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app.invoke("list_projects").json().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(app.invoke("list_projects").json().size(), 1u);

  json listed = app.invoke("inbox_items").json();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["path"], (share / "Stems" / "take.wav").string());

  json requests = json::array();
  for (const char* name : {"vellora.lock", "index.sqlite", "stray.wav"}) {
    requests.push_back(
        {{"path", (app.data_dir() / name).string()}, {"projectId", "moon-river"}, {"subfolder", ""}});
  }
  auto filed = app.invoke("inbox_file", {{"items", requests}, {"mode", "copy"}});
  ASSERT_EQ(filed.status, 200) << filed.body;
  EXPECT_EQ(filed.json()["filed"], json::array());
  EXPECT_EQ(filed.json()["errors"], json::array({"vellora.lock: Only files in an inbox folder can be filed",
                                                 "index.sqlite: Only files in an inbox folder can be filed",
                                                 "stray.wav: Only files in an inbox folder can be filed"}));
  for (const char* name : {"vellora.lock", "index.sqlite", "stray.wav"}) {
    EXPECT_FALSE(fs::exists(project / name)) << name;
    EXPECT_TRUE(fs::exists(app.data_dir() / name)) << name;
  }
}

}  // namespace
}  // namespace vellora::test
