#include "core/library/project_edits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "core/base/text.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "core/catalog/settings.h"
#include "core/library/folder_meta_pass.h"
#include "core/library/import_files.h"
#include "core/library/roots.h"
#include "core/library/scan.h"
#include "core/records/folder_meta.h"
#include "core/records/project_templates.h"
#include "support/message_of.h"
#include "support/scan_fixture.h"
#include "support/unprivileged.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::LibraryFixture;
using test::write_file;

using test::message_of;

TEST_F(LibraryFixture, RemoveRootKeepsRowsAnotherRootCovers) {
  write_file(dir / "Music" / "a.rpp", "x");
  write_file(dir / "Music" / "Nested" / "b.rpp", "x");
  write_file(dir / "Music2" / "c.rpp", "x");
  write_file(dir / "Musik \xC3\xBC" / "d.rpp", "x");
  make_project(dir / "Music", "root-project");
  add_root(dir / "Music2", "index");
  add_root(dir / "Music" / "Nested", "index");
  add_root(dir / "Musik \xC3\xBC", "index");
  RootRow music = insert_root(db, p(dir / "Music") + "/", "library");
  for (auto* r : {"Music", "Music2", "Musik \xC3\xBC"})
    ASSERT_EQ(scan_root(db, dir / r, 100).state, ScanState::ok);
  ASSERT_EQ(session_paths().size(), 4u);

  EXPECT_EQ(remove_root(db, music.id), p(dir / "Music") + "/");
  // Music2 is not under Music/, the nested root keeps its rows, and the root folder's own
  // project row stays (its path does not lie below the root).
  EXPECT_EQ(session_paths(),
            (std::set<std::string>{p(dir / "Music" / "Nested" / "b.rpp"), p(dir / "Music2" / "c.rpp"),
                                   p(dir / "Musik \xC3\xBC" / "d.rpp")}));
  EXPECT_TRUE(get_project_row(db, "root-project"));
  EXPECT_FALSE(remove_root(db, music.id));  // gone already: nothing happens

  // A root inside another root: its rows stay with the outer one.
  RootRow outer = insert_root(db, p(dir), "index");
  auto nested = list_root_rows(db);
  for (const auto& r : nested) {
    if (r.path == p(dir / "Music" / "Nested")) remove_root(db, r.id);
  }
  EXPECT_TRUE(get_session(db, p(dir / "Music" / "Nested" / "b.rpp")));
  remove_root(db, outer.id);
  EXPECT_EQ(session_paths(),
            (std::set<std::string>{p(dir / "Music2" / "c.rpp"), p(dir / "Musik \xC3\xBC" / "d.rpp")}));
}

TEST(ScanLocations, HomeFoldersAndDrives) {
  test::TempDir dir;
  fs::path home = dir / "home";
  for (auto* name : {"Music", "Documents", "Downloads"}) fs::create_directories(home / name);
  fs::path media = dir / "media";
  fs::create_directories(media / "Stale Drive");  // a mount folder with nothing mounted
  fs::create_directory_symlink("/", media / "Startup");
  auto locations = scan_locations({home, {media}, std::nullopt},
                                  {test::Catalogue::p(home / "Music"), test::Catalogue::p(home)});
  ASSERT_EQ(locations.size(), 3u);
  EXPECT_EQ(locations[0].label, "Documents");
  EXPECT_EQ(locations[1].label, "Music");
  EXPECT_TRUE(locations[1].already);
  EXPECT_FALSE(locations[0].already);  // inside a root is not "already"
  EXPECT_EQ(locations[2].label, "Downloads");
  for (const auto& l : locations) EXPECT_EQ(l.kind, "home");
}

TEST(UserFolder, NormalisedAndRefusedWithTheReason) {
  test::TempDir dir;
  fs::path home = dir / "home";
  fs::create_directories(home / "Music");
  fs::create_directories(dir / "lib" / "Projects");
  write_file(dir / "file.txt", "x");
  fs::path media = dir / "media";
  fs::create_directories(media / "Stale Drive" / "Projects");  // nothing mounted there
  fs::create_directory_symlink("/proc", dir / "to-proc");
  fs::create_directory_symlink("/etc", dir / "to-etc");
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::create_directories(data / "templates");
  LocationPlaces places{home, {media}, data};
  std::string d = dir.path().string();
  struct Case {
    std::string typed;
    std::string path;     // the folder it names, or
    std::string message;  // the whole refusal
  } cases[] = {
      {d + "/lib/Projects/", d + "/lib/Projects", ""},
      {d + "/lib/../lib/./Projects", d + "/lib/Projects", ""},
      {"~/Music", home.string() + "/Music", ""},
      {"~", home.string(), ""},
      {"lib/Projects", "",
       "\"lib/Projects\" is not a full path: give the folder's whole path, starting with /"},
      {"~other/Music", "",
       "\"~other/Music\" is not a full path: give the folder's whole path, starting with /"},
      {"", "", "\"\" is not a full path: give the folder's whole path, starting with /"},
      {"/", "", "The whole disk can't be a library folder: choose the folder that holds your projects"},
      {"/tmp/..", "", "The whole disk can't be a library folder: choose the folder that holds your projects"},
      {"/proc", "", "/proc is a system folder, not a place for projects"},
      {"/sys/kernel", "", "/sys/kernel is a system folder, not a place for projects"},
      {"/dev/", "", "/dev is a system folder, not a place for projects"},
      {"/run", "", "/run is a system folder, not a place for projects"},
      {d + "/to-proc", "", d + "/to-proc is a system folder, not a place for projects"},
      // The system's own trees and what lies in them, wherever the path leads.
      {"/etc", "", "/etc is a system folder, not a place for projects"},
      {"/usr/share", "", "/usr/share is a system folder, not a place for projects"},
      {"/var", "", "/var is a system folder, not a place for projects"},
      {"/var/lib", "", "/var/lib is a system folder, not a place for projects"},
      {"/boot", "", "/boot is a system folder, not a place for projects"},
      {"/bin", "", "/bin is a system folder, not a place for projects"},
      {"/sbin", "", "/sbin is a system folder, not a place for projects"},
      {"/lib", "", "/lib is a system folder, not a place for projects"},
      {d + "/to-etc", "", d + "/to-etc is a system folder, not a place for projects"},
      // Vellora's own data folder, and the folders it keeps there.
      {"~/.local/share/app.vellora.desktop", "",
       data.string() + " is Vellora's own data folder, not a place for projects"},
      {data.string() + "/templates", "",
       data.string() + "/templates is inside Vellora's own data folder, not a place for projects"},
      // Emptied at every restart: never a library itself, though a folder inside may be.
      {"/tmp", "",
       "/tmp is emptied when the computer restarts, so it can't keep your projects: choose or make a folder "
       "inside it, or elsewhere"},
      {"/var/tmp/", "",
       "/var/tmp is emptied when the computer restarts, so it can't keep your projects: choose or make a "
       "folder inside it, or elsewhere"},
      {d + "/file.txt", "", d + "/file.txt is a file, not a folder"},
      {d + "/missing", "", d + "/missing doesn't exist"},
      {(media / "Stale Drive" / "Projects").string(), "",
       (media / "Stale Drive" / "Projects").string() + " is on a drive that isn't mounted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string message =
        message_of([&] { EXPECT_EQ(checked_user_folder(c.typed, places).string(), c.path); });
    EXPECT_EQ(message, c.message);
  }
  // Other uses name themselves; a list stored whole keeps what it held (the drive may be away)
  // and checks what is new.
  EXPECT_EQ(message_of([&] { checked_user_folder("/", places, FolderUse::backups); }),
            "The whole disk can't take the backups: choose a folder on it");
  EXPECT_EQ(message_of([&] { checked_user_folder("/proc", places, FolderUse::inbox); }),
            "/proc is a system folder, not a place for incoming files");
  EXPECT_EQ(message_of([&] { checked_user_folder("/etc", places, FolderUse::inbox); }),
            "/etc is a system folder, not a place for incoming files");
  EXPECT_EQ(
      message_of([&] { checked_user_folder("/tmp", places, FolderUse::backups); }),
      "/tmp is emptied when the computer restarts, so it can't keep your backups: choose or make a folder "
      "inside it, or elsewhere");
  // Folders inside the temporary folders, and the drives under /run/media and /mnt, stay allowed.
  fs::path in_tmp = fs::path("/tmp") / ("vellora-folder-check-" + std::to_string(::getpid()));
  fs::create_directories(in_tmp);
  EXPECT_EQ(checked_user_folder(in_tmp.string(), places), in_tmp);
  EXPECT_EQ(path_text(checked_user_folder("/tmp", places, FolderUse::inbox)), "/tmp");
  if (fs::is_directory("/var/tmp")) {
    EXPECT_EQ(message_of([&] { checked_user_folder("/var/tmp/.", places, FolderUse::inbox); }), "");
  }
  EXPECT_EQ(message_of([&] { checked_user_folder("/run/media/nobody/Drive", places); }),
            "/run/media/nobody/Drive doesn't exist");
  EXPECT_EQ(message_of([&] { checked_user_folder("/mnt/nothing-here", places); }),
            "/mnt/nothing-here doesn't exist");
  // A folder to make is checked as the folder it will be: inside /tmp yes, in the data folder no.
  EXPECT_EQ(folder_to_create(in_tmp.string() + "/New Library", places), in_tmp / "New Library");
  fs::remove_all(in_tmp);
  EXPECT_EQ(message_of([&] { folder_to_create(data.string() + "/Projects", places); }),
            data.string() + "/Projects is inside Vellora's own data folder, not a place for projects");
  std::vector<std::string> stored = {(media / "Stale Drive" / "Projects").string()};
  EXPECT_EQ(checked_folder_list({stored[0], "~/Music/"}, stored, places, FolderUse::backups),
            (std::vector<std::string>{stored[0], home.string() + "/Music"}));
  EXPECT_EQ(message_of([&] {
              checked_folder_list({stored[0], d + "/file.txt"}, stored, places, FolderUse::inbox);
            }),
            d + "/file.txt is a file, not a folder");
  // One folder typed twice, in two forms, is refused rather than taken twice.
  EXPECT_EQ(message_of([&] {
              checked_folder_list({home.string() + "/Music", "~/Music/"}, {}, places, FolderUse::backups);
            }),
            home.string() + "/Music is in the list twice: give each backup destination once");
  fs::create_directory_symlink(home / "Music", dir / "music-link");
  EXPECT_EQ(
      message_of([&] {
        checked_folder_list({"~/Music", d + "/music-link"}, {}, places, FolderUse::inbox);
      }),
      d + "/music-link (" + home.string() + "/Music) is in the list twice: give each inbox folder once");
  test::TempDir reachable(test::kReachableBase);
  fs::path closed = reachable / "closed";
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms::none);
  test::give_to_body(reachable.path(), closed);
  EXPECT_TRUE(test::as_unprivileged([&] {
    return message_of([&] { checked_user_folder(closed.string(), places); }) ==
           "Vellora can't read " + closed.string() + ": Permission denied";
  }));
  fs::permissions(closed, fs::perms::owner_all);
}

TEST_F(LibraryFixture, UnitStageStatusAndNewUnit) {
  fs::path folder = dir / "Lib" / "Show";
  ProjectMeta meta;
  meta.id = "show";
  meta.name = "Show";
  meta.template_id = "podcast-season";
  meta.sessions_folder = "Sessions";
  meta.stages = {"Writing", "Mixing"};
  meta.units = {{"E01", "One", "Writing", "E01 One"}, {"E02", "Two", "Writing", "E01 One"}};
  write_project_meta(folder, meta);
  add_root(dir / "Lib", "library");
  ASSERT_EQ(scan_root(db, dir / "Lib", 100).state, ScanState::ok);

  set_unit_stage(db, "show", "E01 One", "Mixing");
  auto units = read_project_meta(folder).units;
  EXPECT_EQ(units[0].stage, "Mixing");
  EXPECT_EQ(units[1].stage, "Writing");
  EXPECT_EQ(message_of([&] { set_unit_stage(db, "show", "E09", "x"); }), "Unit not found");
  EXPECT_EQ(message_of([&] { set_unit_stage(db, "nope", "E01 One", "x"); }), "Project not found");
  set_project_status(db, "show", "");
  EXPECT_EQ(read_project_meta(folder).status, "");
  EXPECT_EQ(get_project_row(db, "show")->meta.status, "");  // the catalogue followed

  auto templates = load_templates(dir / "templates");
  EXPECT_EQ(message_of([&] { add_unit(db, templates, "show", "   "); }), "Give it a name");
  // A name no folder can carry is refused in words, and nothing is made.
  EXPECT_EQ(message_of([&] { add_unit(db, templates, "show", std::string(300, 'x')); }),
            "That name is too long");
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\u00e9";  // 130 characters, 260 bytes
  EXPECT_EQ(message_of([&] { add_unit(db, templates, "show", accents); }), "That name is too long");
  EXPECT_EQ(read_project_meta(folder).units.size(), 2u);
  add_unit(db, templates, "show", "  Pilot: A/B ");
  auto added = read_project_meta(folder).units.back();
  EXPECT_EQ(added.number, "E03");
  EXPECT_EQ(added.name, "Pilot: A/B");
  EXPECT_EQ(added.stage, "Writing");
  EXPECT_TRUE(fs::is_directory(folder / "Sessions" / added.folder));
  EXPECT_EQ(added.folder.find('/'), std::string::npos);

  meta.id = "plain";
  meta.template_id = "";
  meta.stages = {};
  meta.units = {};
  write_project_meta(dir / "Lib" / "Plain", meta);
  ASSERT_EQ(scan_root(db, dir / "Lib", 101).state, ScanState::ok);
  add_unit(db, templates, "plain", "Intro");
  auto first = read_project_meta(dir / "Lib" / "Plain").units.at(0);
  EXPECT_EQ(first.folder, "01 Intro");
  EXPECT_EQ(first.stage, "Active");
}

TEST_F(LibraryFixture, NewUnitNeverLeadsOutsideAndLeavesNothingWhenTheRecordCannotBeWritten) {
  fs::path folder = dir / "Lib" / "Show";
  ProjectMeta meta;
  meta.id = "show";
  meta.name = "Show";
  meta.sessions_folder = "../Elsewhere";
  write_project_meta(folder, meta);
  add_root(dir / "Lib", "library");
  ASSERT_EQ(scan_root(db, dir / "Lib", 100).state, ScanState::ok);

  // A record naming a sessions folder outside the project: no folder anywhere, and the value
  // the user wrote survives the next edit.
  EXPECT_EQ(message_of([&] { add_unit(db, {}, "show", "Intro"); }),
            "The project's sessions folder \"../Elsewhere\" lies outside the project, so no unit was added");
  EXPECT_FALSE(fs::exists(dir / "Lib" / "Elsewhere"));
  EXPECT_FALSE(fs::exists(folder / "02_Sessions"));
  set_project_status(db, "show", "On hold");
  EXPECT_EQ(read_project_meta(folder).sessions_folder, "../Elsewhere");

  // The disk fills up as the record is written: the unit folder made for it goes again.
  meta = read_project_meta(folder);
  meta.sessions_folder = "Sessions";
  write_project_meta(folder, meta);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = before;
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string failure = message_of([&] { add_unit(db, {}, "show", "Intro"); });
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_NE(failure, "");
  EXPECT_FALSE(fs::exists(folder / "Sessions")) << "folders made for the unit are taken away";
  EXPECT_TRUE(read_project_meta(folder).units.empty());

  add_unit(db, {}, "show", "Intro");
  EXPECT_TRUE(fs::is_directory(folder / "Sessions" / "01 Intro"));
}

TEST_F(LibraryFixture, ImportCopiesUnderFreeNames) {
  make_project(dir / "Song", "p1");
  add_root(dir, "library");
  ASSERT_EQ(scan_root(db, dir.string(), 100).state, ScanState::ok);
  write_file(dir / "a" / "Take.wav", "1");
  write_file(dir / "b" / "Take.wav", "2");
  fs::create_directories(dir / "folder");
  auto copies = import_to_project(db, "p1", {p(dir / "a" / "Take.wav"), p(dir / "b" / "Take.wav")});
  EXPECT_EQ(copies, (std::vector<std::string>{p(dir / "Song" / "Media" / "Take.wav"),
                                              p(dir / "Song" / "Media" / "Take (2).wav")}));
  EXPECT_TRUE(fs::exists(dir / "a" / "Take.wav"));
  EXPECT_EQ(message_of([&] {
              import_to_project(db, "p1", {p(dir / "a" / "Take.wav"), p(dir / "folder")});
            }),
            p(dir / "folder") + " is not a file");
  EXPECT_TRUE(fs::exists(dir / "Song" / "Media" / "Take (3).wav"));
  EXPECT_EQ(message_of([&] { import_to_project(db, "nope", {}); }), "Project not found");
  EXPECT_TRUE(import_to_project(db, "p1", {}).empty());
}

TEST_F(LibraryFixture, FolderMetaPassRunsOnce) {
  run_folder_meta_pass(tmp / "index.sqlite");
  EXPECT_EQ(get_setting(db, "folderMeta.v1"), "1");
  store_setting(db, "folderMeta.v1", "anything");
  run_folder_meta_pass(tmp / "index.sqlite");
  EXPECT_EQ(get_setting(db, "folderMeta.v1"), "anything");
}

}  // namespace
}  // namespace vellora
