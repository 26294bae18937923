// Session history and project backups through serve mode: saves taken as snapshots by the
// folder watcher, one restored as the next version, a project backed up with its progress.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/records/folder_meta.h"
#include "core/records/project_meta.h"
#include "support/file_times.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Saves the way DAWs do: a new file with its time set, renamed over the session.
void save(const fs::path& session, const std::string& text, int64_t mtime) {
  fs::path temporary = session.parent_path().parent_path() / "save.tmp";
  write_file(temporary, text);
  set_modified_time(temporary, mtime);
  fs::rename(temporary, session);
}

// The history list once it holds `count` entries (or whatever it holds at the deadline).
json history_with(ServeProcess& app, const fs::path& session, size_t count) {
  json entries;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    auto r = app.invoke("history_list", {{"path", session.string()}});
    EXPECT_EQ(r.status, 200) << r.body;
    entries = r.json();
    if (entries.size() >= count) break;
    std::this_thread::sleep_for(100ms);
  }
  return entries;
}

TEST(HistoryServe, SnapshotsRestoreAndBackup) {
  ServeProcess app;
  TempDir dir;
  fs::path root = dir / "Music";
  fs::path project = root / "Acme" / "Album";
  ProjectMeta meta;
  meta.id = "proj-h";
  meta.name = "Album";
  meta.client = "Acme";
  write_project_meta(project, meta);
  fs::path session = project / "Song.rpp";
  write_file(session, "<REAPER_PROJECT 0\n>\n");
  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", root.string()}, {"kind", "library"}}).status, 200);
  ASSERT_TRUE(events->wait_for("root-scanned"));

  // Recent saves: older ones would be thinned out to one a day or a week.
  const int64_t base =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      3600;
  for (int i = 1; i <= 3; ++i) {
    save(session, "<REAPER_PROJECT " + std::to_string(i) + "\n>\n", base + 10 * i);
    ASSERT_EQ(history_with(app, session, i).size(), static_cast<size_t>(i)) << app.stderr_text();
  }
  json entries = history_with(app, session, 3);
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i]["at"], base + 10 * (3 - i));
    EXPECT_EQ(entries[i]["name"], "Song.rpp");
    EXPECT_EQ(entries[i]["source"], "Vellora");
    EXPECT_EQ(entries[i]["restorable"], true);
  }
  EXPECT_TRUE(app.invoke("history_list", {{"path", session.string()}}).body.starts_with(R"([{"path":")"));

  auto restored =
      app.invoke("history_restore", {{"snapshot", entries[2]["path"]}, {"session", session.string()}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json(), (project / "Song_v001.rpp").string());
  EXPECT_EQ(read_file(project / "Song_v001.rpp"), "<REAPER_PROJECT 1\n>\n");
  auto found = app.invoke("search_sessions", {{"query", "Song"}});
  ASSERT_EQ(found.status, 200);
  bool listed = false;
  for (const auto& s : found.json()) listed = listed || s["path"] == (project / "Song_v001.rpp").string();
  EXPECT_TRUE(listed) << found.body;
  // Only a listed version of a catalogued session comes back: nothing else is copied anywhere.
  write_file(dir / "secret.txt", "not a session");
  std::string version = entries[0]["path"];
  std::string respelled = (project / "." / fs::path(version).lexically_relative(project)).string();
  const struct {
    std::string snapshot, session, message;
  } refused[] = {
      {(dir / "secret.txt").string(), session.string(), "That version isn't in this session's history"},
      {(dir / "gone.rpp").string(), session.string(), "That version isn't in this session's history"},
      {respelled, session.string(), "That version isn't in this session's history"},
      {version, "../x.rpp", "Session not found"},
      {version, "~/x.rpp", "Session not found"},
      {version, (dir / "Elsewhere" / "x.rpp").string(), "Session not found"},
      {version, (project / "." / "Song.rpp").string(), "Session not found"},
      {(dir / "gone.rpp").string(), "/", "Session not found"},
  };
  auto before = fs::directory_iterator(project);
  size_t files_before = std::distance(before, fs::directory_iterator());
  for (const auto& c : refused) {
    auto r = app.invoke("history_restore", {{"snapshot", c.snapshot}, {"session", c.session}});
    EXPECT_EQ(r.status, 400) << c.snapshot << " " << c.session;
    EXPECT_EQ(r.json(), c.message) << c.snapshot << " " << c.session;
  }
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(project), fs::directory_iterator())),
            files_before);
  EXPECT_FALSE(fs::exists(dir / "Elsewhere"));

  // Project backups.
  EXPECT_EQ(app.invoke("backup_get_targets").json(), json::array());
  EXPECT_EQ(app.invoke("backup_project", {{"id", "proj-h"}}).json(),
            "Add a backup drive or folder in Settings first.");
  fs::path target = dir / "Drive";
  fs::create_directories(target);
  write_file(dir / "take.wav", "RIFF");
  for (const auto& [typed, message] : std::vector<std::pair<std::string, std::string>>{
           {"backups", "\"backups\" is not a full path: give the folder's whole path, starting with /"},
           {(dir / "take.wav").string(), (dir / "take.wav").string() + " is a file, not a folder"},
           {(dir / "Not yet").string(), (dir / "Not yet").string() + " doesn't exist"},
           {"/", "The whole disk can't take the backups: choose a folder on it"},
           {"/etc", "/etc is a system folder, not a place for backups"},
           // One folder in two forms is one destination.
           {(target / ".").string() + "/",
            target.string() + " is in the list twice: give each backup destination once"},
           // Inside the library, a project's own folder included, backups would be backed up again.
           {project.string(),
            project.string() + " is inside your library folder " + root.string() +
                ": backups there would be scanned and backed up with your projects. Choose a "
                "folder outside the library, such as one on another drive"}}) {
    auto refused = app.invoke("backup_set_targets", {{"targets", {target.string(), typed}}});
    EXPECT_EQ(refused.status, 400) << typed;
    EXPECT_EQ(refused.json(), message);
  }
  EXPECT_EQ(app.invoke("backup_get_targets").json(), json::array());
  ASSERT_EQ(app.invoke("backup_set_targets", {{"targets", {target.string()}}}).json(), nullptr);
  EXPECT_EQ(app.invoke("backup_get_targets").json(), json::array({target.string()}));
  EXPECT_EQ(app.invoke("backup_project", {{"id", "nope"}}).json(), "Project not found");

  ASSERT_EQ(app.invoke("backup_project", {{"id", "proj-h"}}).status, 200);
  std::vector<json> progress;
  while (auto e = events->wait_for("backup-progress")) {
    progress.push_back(*e);
    if ((*e)["done"] == true) break;
  }
  ASSERT_EQ(progress.size(), 2u);
  // Song.rpp, Song_v001.rpp and the project record; the snapshots stay behind.
  EXPECT_EQ(progress[0], (json{{"projectId", "proj-h"},
                               {"target", target.string()},
                               {"filesCopied", 3},
                               {"bytesCopied", progress[0]["bytesCopied"]},
                               {"done", false},
                               {"error", nullptr}}));
  EXPECT_EQ(progress[1]["done"], true);
  EXPECT_EQ(progress[1]["filesCopied"], 3);
  EXPECT_TRUE(fs::exists(target / "Vellora Backups" / "Acme" / "Album" / "Song_v001.rpp"));
  EXPECT_FALSE(fs::exists(target / "Vellora Backups" / "Acme" / "Album" / ".vellora" / "history"));

  auto status = app.invoke("backup_status", {{"id", "proj-h"}});
  ASSERT_EQ(status.status, 200);
  ASSERT_EQ(status.json().size(), 1u);
  EXPECT_EQ(status.json()[0]["target"], target.string());
  EXPECT_EQ(status.json()[0]["files"], 3);
  EXPECT_EQ(status.json()[0]["error"], nullptr);
  auto last = app.invoke("last_backups").json();
  EXPECT_EQ(last["proj-h"], status.json()[0]["at"]);
  EXPECT_EQ(app.invoke("backup_status", {{"id", "nope"}}).json(), json::array());
}

// A backup destination or an inbox folder typed in a browser that isn't there yet is said to be
// missing, and made only when the user asks; one the checks refuse is never made.
TEST(HistoryServe, MissingFolderListsAreMadeOnlyWhenAsked) {
  ServeProcess app;
  TempDir dir;
  fs::path library = dir / "Library";
  fs::create_directories(library);
  ASSERT_EQ(app.invoke("add_root", {{"path", library.string()}, {"kind", "library"}}).status, 200);
  for (const auto& [command, key] : std::vector<std::pair<std::string, std::string>>{
           {"backup_set_targets", "targets"}, {"inbox_set_folders", "folders"}}) {
    SCOPED_TRACE(command);
    fs::path wanted = dir / (command + " new") / "Inner";
    auto asked = app.invoke(command, {{key, {wanted.string()}}});
    EXPECT_EQ(asked.status, 400);
    EXPECT_EQ(asked.json(), wanted.string() + " doesn't exist");
    EXPECT_FALSE(fs::exists(wanted.parent_path()));
    // Outside the home folder only the last folder of the path is made.
    EXPECT_EQ(
        app.invoke(command, {{key, {wanted.string()}}, {"create", true}}).json(),
        wanted.parent_path().string() + " doesn't exist either: choose a folder inside one that exists");
    fs::create_directories(wanted.parent_path());
    auto made = app.invoke(command, {{key, {wanted.string()}}, {"create", true}});
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_EQ(app.invoke(command == "backup_set_targets" ? "backup_get_targets" : "inbox_get_folders").json(),
              json::array({wanted.string()}));
  }
  // Backups inside the library would be backed up again: refused before anything is made.
  fs::path inside = library / "Backups";
  auto refused = app.invoke("backup_set_targets", {{"targets", {inside.string()}}, {"create", true}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), inside.string() + " is inside your library folder " + library.string() +
                                ": backups there would be scanned and backed up with your projects. Choose a "
                                "folder outside the library, such as one on another drive");
  EXPECT_FALSE(fs::exists(inside));
}

}  // namespace
}  // namespace vellora::test
