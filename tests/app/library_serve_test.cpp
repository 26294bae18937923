// Roots, scans, discovery and the folder watcher through serve mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/catalog/catalogue.h"
#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A small library: one project with two sessions, and a loose session.
void make_library(const fs::path& root) {
  ProjectMeta meta;
  meta.id = "proj-1";
  meta.name = "Night Drive";
  meta.client = "Acme";
  meta.sessions_folder = "Sessions";
  write_project_meta(root / "Acme" / "Night Drive", meta);
  write_file(root / "Acme" / "Night Drive" / "Sessions" / "01 Intro" / "Intro_v2.rpp",
             "<REAPER_PROJECT\n>\n");
  write_file(root / "Acme" / "Night Drive" / "Mix.als", "x");
  write_file(root / "Loose" / "Sketch.rpp", "<REAPER_PROJECT\n>\n");
}

// The catalogued sessions as the session search answers them.
std::vector<std::string> session_paths(ServeProcess& app) {
  auto r = app.invoke("search_sessions", {{"query", ""}, {"limit", 2000}});
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::string> out;
  if (r.status == 200) {
    for (const auto& s : r.json()) out.push_back(s["path"].get<std::string>());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LibraryServe, AddedRootIsScannedAnsweredAndWatched) {
  ServeProcess app;
  TempDir dir;
  fs::path root = dir / "Music";
  make_library(root);
  auto events = app.events();

  auto bad_kind = app.invoke("add_root", {{"path", root.string()}, {"kind", "Library"}});
  EXPECT_EQ(bad_kind.json(), "kind must be library or index");
  auto not_folder =
      app.invoke("add_root", {{"path", (root / "Loose" / "Sketch.rpp").string()}, {"kind", "index"}});
  EXPECT_EQ(not_folder.json(), (root / "Loose" / "Sketch.rpp").string() + " is a file, not a folder");

  auto added = app.invoke("add_root", {{"path", root.string()}, {"kind", "library"}});
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json()["path"], root.string());
  EXPECT_EQ(added.json()["kind"], "library");

  // The start-up rescan may send its own pair of scan events before these, so the
  // events of this scan are found from "root-scanned", which only a new root's scan sends.
  auto scanned = events->wait_for("root-scanned");
  ASSERT_TRUE(scanned);
  EXPECT_EQ((*scanned)["path"], root.string());
  EXPECT_EQ((*scanned)["kind"], "library");
  EXPECT_EQ((*scanned)["loose"], 1);
  ASSERT_TRUE(events->wait_for("index-changed"));
  // Scans run on threads of their own (the start-up rescan may even scan the new root
  // too), so other events may come between; the order within this scan holds.
  auto received = events->received();
  auto at =
      std::find_if(received.begin(), received.end(), [](const auto& e) { return e.name == "root-scanned"; });
  ASSERT_NE(at, received.end());
  auto finished = std::find_if(received.begin(), at, [](const auto& e) {
    return e.name == "scan-finished" && e.payload["projects"] == 1 && e.payload["sessions"] == 3;
  });
  ASSERT_NE(finished, at);
  EXPECT_EQ(finished->payload["offline"], false);
  EXPECT_NE(std::find_if(received.begin(), finished, [](const auto& e) { return e.name == "scan-started"; }),
            finished);

  auto projects = app.invoke("list_projects");
  ASSERT_EQ(projects.status, 200) << projects.body;
  ASSERT_EQ(projects.json().size(), 1u);
  EXPECT_EQ(projects.json()[0]["meta"]["id"], "proj-1");
  EXPECT_EQ(projects.json()[0]["sessionCount"], 2);
  EXPECT_EQ(session_paths(app).size(), 3u);

  // Saved afterwards: the watcher brings it in without a rescan.
  fs::path later = root / "Acme" / "Night Drive" / "Sessions" / "01 Intro" / "Intro_v3.rpp";
  write_file(later, "<REAPER_PROJECT\n>\n");
  bool seen = false;
  for (int i = 0; i < 20 && !seen; ++i) {
    if (!events->wait_for("index-changed")) break;
    auto paths = session_paths(app);
    seen = std::find(paths.begin(), paths.end(), later.string()) != paths.end();
  }
  EXPECT_TRUE(seen) << app.stderr_text();
}

// A folder typed in a browser that doesn't exist yet is made when the user asks for it, once
// its parent passes the checks any library folder does; nothing is made for a refused one.
TEST(LibraryServe, AMissingFolderIsMadeOnlyWhenAskedAndAllowed) {
  ServeProcess app;
  TempDir dir;
  fs::path wanted = dir / "Music" / "Vellora Projects";
  fs::create_directories(dir / "Music");
  auto add = [&](const fs::path& path, bool create) {
    return app.invoke("add_root", {{"path", path.string()}, {"kind", "library"}, {"create", create}});
  };
  EXPECT_EQ(add(wanted, false).json(), wanted.string() + " doesn't exist");
  EXPECT_FALSE(fs::exists(wanted));
  auto made = add(wanted, true);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json()["path"], wanted.string());
  EXPECT_TRUE(fs::is_directory(wanted));

  struct Case {
    fs::path path;
    std::string says;
  };
  fs::path file = dir / "Music" / "take.wav";
  std::ofstream(file) << "RIFF";
  for (const Case& refused : std::vector<Case>{
           {dir / "Nowhere" / "Projects",
            (dir / "Nowhere").string() + " doesn't exist either: choose a folder inside one that exists"},
           {wanted / "Acme", "That folder is already inside your library, in " + wanted.string()},
           {file, file.string() + " is a file, not a folder"},
           {"/proc/vellora", "/proc/vellora is a system folder, not a place for projects"},
       }) {
    SCOPED_TRACE(refused.path.string());
    EXPECT_EQ(add(refused.path, true).json(), refused.says);
  }
  EXPECT_FALSE(fs::exists(wanted / "Acme"));
  EXPECT_FALSE(fs::exists(dir / "Nowhere"));

  // Inside the home folder the folders on the way are made too, as the setup's own example
  // "~/Music/Vellora Projects" needs where ~/Music isn't there yet.
  fs::path home_made = app.home() / "Music" / "Vellora Projects";
  ASSERT_FALSE(fs::exists(app.home() / "Music"));
  auto typed =
      app.invoke("add_root", {{"path", "~/Music/Vellora Projects"}, {"kind", "library"}, {"create", true}});
  ASSERT_EQ(typed.status, 200) << typed.body;
  EXPECT_EQ(typed.json()["path"], home_made.string());
  EXPECT_TRUE(fs::is_directory(home_made));
}

TEST(LibraryServe, OneFolderIsOneRootHoweverItIsTyped) {
  ServeProcess app;
  TempDir dir;
  fs::path root = dir / "lib" / "Projects";
  fs::create_directories(root);
  fs::create_directory_symlink(root, dir / "link");
  auto add = [&](const std::string& path, const char* kind = "library") {
    return app.invoke("add_root", {{"path", path}, {"kind", kind}});
  };
  auto added = add((dir / "lib" / ".." / "lib" / "Projects" / "").string());
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json()["path"], root.string());
  for (const auto& again : {root.string(), root.string() + "/", (dir / "link").string()}) {
    SCOPED_TRACE(again);
    EXPECT_EQ(add(again).json(), "That folder is already in your library");
  }
  // The same folder with the other kind changes the root's kind.
  EXPECT_EQ(add(root.string(), "index").json()["kind"], "index");
  EXPECT_EQ(add("lib/Projects").json(),
            "\"lib/Projects\" is not a full path: give the folder's whole path, starting with /");
  EXPECT_EQ(add("/").json(),
            "The whole disk can't be a library folder: choose the folder that holds your projects");
  EXPECT_EQ(add("/proc").json(), "/proc is a system folder, not a place for projects");
  // A folder inside a library folder is in the library already; inside a folder that is only
  // searched, it may become a library folder of its own.
  fs::create_directories(root / "Acme" / "Album");
  ASSERT_EQ(add(root.string(), "library").json()["kind"], "library");
  for (const char* kind : {"library", "index"}) {
    EXPECT_EQ(add((root / "Acme").string(), kind).json(),
              "That folder is already inside your library, in " + root.string());
    EXPECT_EQ(add((dir / "link" / "Acme").string(), kind).json(),
              "That folder is already inside your library, in " + root.string());
  }
  fs::path searched = dir / "Old";
  fs::create_directories(searched / "Songs");
  ASSERT_EQ(add(searched.string(), "index").status, 200);
  EXPECT_EQ(add((searched / "Songs").string(), "index").json(),
            "That folder is already searched, as part of " + searched.string());
  ASSERT_EQ(add((searched / "Songs").string(), "library").status, 200);
  // Around a library folder is refused as inside one is: its projects would be found twice.
  for (const char* kind : {"library", "index"}) {
    EXPECT_EQ(add((dir / "lib").string(), kind).json(),
              "That folder already holds a library folder, " + root.string() +
                  ": add the folders beside it one by one, or remove it first");
  }
  EXPECT_EQ(app.invoke("list_roots").json().size(), 3u);
}

// Discovery reads its folders as adding a folder does: "~" is the home folder, and a path
// that isn't a whole path, a system folder or a missing folder is refused before anything runs.
TEST(LibraryServe, DiscoverChecksEveryFolderFirst) {
  ServeProcess app;
  write_file(app.home() / "Music" / "Projects" / "a.rpp", "<REAPER_PROJECT\n>\n");
  for (const auto& [typed, message] : std::vector<std::pair<std::string, std::string>>{
           {"Music/Projects",
            "\"Music/Projects\" is not a full path: give the folder's whole path, starting with /"},
           {"/proc", "/proc is a system folder, not a place for projects"},
           {"~/Gone", (app.home() / "Gone").string() + " doesn't exist"}}) {
    auto refused = app.invoke("discover", {{"paths", {"~/Music/Projects", typed}}});
    EXPECT_EQ(refused.status, 400) << typed;
    EXPECT_EQ(refused.json(), message);
  }
  EXPECT_EQ(app.invoke("list_roots").json(), json::array());
  auto found = app.invoke("discover", {{"paths", {"~/Music/Projects"}}});
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.json(), 1);
  auto roots = app.invoke("list_roots").json();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]["path"], (app.home() / "Music" / "Projects").string());
}

TEST(LibraryServe, RemoveRootRescanAndDiscover) {
  ServeProcess app;
  TempDir dir;
  make_library(dir / "One");
  write_file(dir / "Two" / "Deep" / "a.ardour", "<Session/>");
  write_file(dir / "Two" / "b.flp", "FLhd");
  auto events = app.events();

  auto found = app.invoke("discover", {{"paths", {(dir / "One").string(), (dir / "Two").string()}}});
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.json(), 5);
  // The final event of each folder (a slow walk may send others before it).
  auto final_progress = [&]() -> std::optional<json> {
    while (auto e = events->wait_for("discover-progress")) {
      if ((*e)["done"] == true) return e;
    }
    return std::nullopt;
  };
  auto first = final_progress();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["location"], (dir / "One").string());
  EXPECT_EQ((*first)["sessions"], 3);
  auto second = final_progress();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["location"], (dir / "Two").string());
  EXPECT_EQ((*second)["visited"], 0);
  EXPECT_EQ((*second)["current"], "");
  ASSERT_TRUE(events->wait_for("index-changed"));

  auto roots = app.invoke("list_roots").json();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]["kind"], "index");
  EXPECT_EQ(session_paths(app).size(), 5u);

  // Removing a root takes its rows out of the catalogue and touches nothing on disk.
  auto removed = app.invoke("remove_root", {{"id", roots[1]["id"]}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  ASSERT_TRUE(events->wait_for("index-changed"));
  EXPECT_EQ(session_paths(app).size(), 3u);
  EXPECT_TRUE(fs::exists(dir / "Two" / "b.flp"));

  // A rescan: "scan-finished" carries the totals of every root and never "offline".
  fs::remove_all(dir / "One" / "Loose");
  auto rescan = app.invoke("rescan");
  ASSERT_EQ(rescan.status, 200) << rescan.body;
  std::optional<json> totals;
  while (auto finished = events->wait_for("scan-finished")) {
    if ((*finished)["projects"] == 1) {
      totals = finished;
      break;
    }
  }
  ASSERT_TRUE(totals) << app.stderr_text();
  EXPECT_EQ((*totals)["offline"], false);
  // Rows written in the same second as the rescan's generation survive its prune; the
  // watcher removes the vanished folder's rows in any case.
  bool pruned = false;
  for (int i = 0; i < 20 && !pruned; ++i) {
    pruned = session_paths(app).size() == 2;
    if (!pruned && !events->wait_for("index-changed")) break;
  }
  EXPECT_TRUE(pruned);

  EXPECT_EQ(app.invoke("cancel_scan").status, 200);
  EXPECT_EQ(app.invoke("unignore", {{"path", "/nowhere"}}).status, 200);
  auto locations = app.invoke("scan_locations");
  ASSERT_EQ(locations.status, 200) << locations.body;
  EXPECT_TRUE(locations.json().is_array());
}

// A rescan whose writes fail (here another writer holds the catalogue past the busy timeout, as
// a full disk would fail them) says what failed in "scan-finished", not only on stderr.
TEST(LibraryServe, ARescanThatCantWriteSaysWhyInItsEvent) {
  ServeProcess app;
  TempDir dir;
  make_library(dir / "One");
  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", (dir / "One").string()}, {"kind", "index"}}).status, 200);
  // The scans so far (the one at start, the new root's) went well.
  ASSERT_TRUE(events->wait_for("root-scanned"));
  for (const auto& event : events->received()) {
    if (event.name == "scan-finished") {
      EXPECT_EQ(event.payload["error"], nullptr);
    }
  }

  Connection holder = open_catalogue(app.data_dir() / "index.sqlite");
  holder.execute_batch("BEGIN IMMEDIATE");
  // A session the rescan has to write.
  write_file(dir / "One" / "Loose" / "New.rpp", "<REAPER_PROJECT\n>\n");
  ASSERT_EQ(app.invoke("rescan").status, 200);
  std::optional<json> finished;
  while (auto event = events->wait_for("scan-finished", std::chrono::seconds(60))) {
    if (!(*event)["error"].is_null()) {
      finished = event;
      break;
    }
  }
  holder.execute_batch("ROLLBACK");
  ASSERT_TRUE(finished) << app.stderr_text();
  std::string error = (*finished)["error"].is_string() ? (*finished)["error"].get<std::string>() : "";
  EXPECT_EQ(error.rfind("Scanning " + (dir / "One").string() + " failed: ", 0), 0u) << finished->dump();
}

}  // namespace
}  // namespace vellora::test
