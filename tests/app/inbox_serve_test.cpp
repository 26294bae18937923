// The inbox through serve mode, on a Downloads folder and a library made here: listing with
// suggestions, filing into a project, the filed session found by search, and undo.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/records/folder_meta.h"
#include "support/file_times.h"
#include "support/journal_fixture.h"
#include "support/library_fixture.h"
#include "support/serve_harness.h"
#include "support/wav_file.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

// Calls `command` until `done` accepts its answer or 20 s pass; returns the last answer.
nlohmann::json poll(ServeProcess& app, std::string_view command, const nlohmann::json& args,
                    bool (*done)(const nlohmann::json&)) {
  nlohmann::json answer;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    answer = app.invoke(command, args).json();
    if (done(answer)) break;
  }
  return answer;
}

std::vector<std::string> item_names(const nlohmann::json& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item["name"]);
  return out;
}

TEST(InboxServe, ListsFilesUndoesAndManagesFolders) {
  TempDir home;
  fs::path downloads = home / "Downloads";
  fs::path project = home / "Library" / "Acme" / "Moon River";
  ProjectMeta meta = project_meta("moon-river", "Moon River", "Acme");
  meta.sample_rate = 48000;
  write_project_meta(project, meta);
  fs::create_directories(project / "03_Media");
  write_file(downloads / "MoonRiver_Stems.wav", wav_bytes(44100));
  write_file(downloads / "WeTransfer" / "Moon River lyrics.pdf", "%PDF");
  write_file(downloads / "MoonRiver_alt.rpp", "<REAPER_PROJECT 0.1 \"7.0\" 1700000000\n>\n");
  write_file(downloads / "holiday.jpg", "jpg");
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  set_modified_time(downloads / "MoonRiver_Stems.wav", now - 100);
  set_modified_time(downloads / "WeTransfer" / "Moon River lyrics.pdf", now - 50);
  ServeProcess app(ServeOptions{home.path(), {}});

  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", (home / "Library").string()}, {"kind", "library"}}).status, 200);
  ASSERT_EQ(poll(app, "list_projects", nlohmann::json::object(),
                 [](const nlohmann::json& a) { return a.size() == 1; })
                .size(),
            1u);
  EXPECT_EQ(app.invoke("inbox_get_folders").json(), nlohmann::json::array({downloads.string()}));

  auto listed = app.invoke("inbox_items");
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto items = listed.json();
  ASSERT_EQ(item_names(items),
            (std::vector<std::string>{"Moon River lyrics.pdf", "MoonRiver_Stems.wav", "holiday.jpg"}));
  EXPECT_EQ(items[1]["suggestion"]["subfolder"], "03_Media/Audio");
  EXPECT_EQ(items[1]["warning"], "44.1 kHz file; the project is 48 kHz");
  EXPECT_EQ(items[0]["suggestion"]["subfolder"], "00_Admin");
  EXPECT_TRUE(items[2]["suggestion"].is_null());

  auto before = tree_contents(downloads);
  nlohmann::json requests = nlohmann::json::array();
  for (int i : {0, 1}) {
    requests.push_back({{"path", items[i]["path"]},
                        {"projectId", items[i]["suggestion"]["projectId"]},
                        {"subfolder", items[i]["suggestion"]["subfolder"]}});
  }
  requests.push_back(
      {{"path", (downloads / "MoonRiver_alt.rpp").string()}, {"projectId", "moon-river"}, {"subfolder", ""}});
  auto filed = app.invoke("inbox_file", {{"items", requests}, {"mode", "move"}});
  ASSERT_EQ(filed.status, 200) << filed.body;
  EXPECT_EQ(filed.json()["errors"], nlohmann::json::array());
  EXPECT_EQ(filed.json()["filed"][1], (project / "03_Media" / "Audio" / "MoonRiver_Stems.wav").string());
  EXPECT_TRUE(events->wait_for("inbox-changed"));
  EXPECT_TRUE(fs::exists(project / "00_Admin" / "Moon River lyrics.pdf"));
  EXPECT_EQ(item_names(app.invoke("inbox_items").json()), std::vector<std::string>{"holiday.jpg"});

  // The watcher indexes the filed session into the project.
  auto found = poll(app, "search_sessions", {{"query", "MoonRiver_alt"}},
                    [](const nlohmann::json& a) { return !a.empty(); });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["path"], (project / "MoonRiver_alt.rpp").string());

  auto undone = app.invoke("undo_batch", {{"id", filed.json()["batchId"]}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(tree_contents(downloads), before);
  EXPECT_EQ(app.invoke("inbox_items").json().size(), 3u);

  auto rejected =
      app.invoke("inbox_file", {{"items", {{{"path", "x"}, {"projectId", "p"}}}}, {"mode", "move"}});
  EXPECT_EQ(rejected.json(), "invalid args `items` for command `inbox_file`: missing field `subfolder`");
  rejected = app.invoke("inbox_file", {{"items", nlohmann::json::array()}, {"mode", "link"}});
  EXPECT_EQ(
      rejected.json(),
      "invalid args `mode` for command `inbox_file`: unknown variant `link`, expected `move` or `copy`");

  ASSERT_EQ(app.invoke("inbox_ignore", {{"paths", {(downloads / "holiday.jpg").string()}}}).status, 200);
  EXPECT_TRUE(events->wait_for("inbox-changed"));
  EXPECT_EQ(app.invoke("inbox_items").json().size(), 2u);

  ASSERT_EQ(app.invoke("inbox_set_folders", {{"folders", nlohmann::json::array()}}).status, 200);
  EXPECT_TRUE(events->wait_for("inbox-changed"));
  EXPECT_EQ(app.invoke("inbox_get_folders").json(), nlohmann::json::array());
  EXPECT_EQ(app.invoke("inbox_items").json(), nlohmann::json::array());
}

}  // namespace
}  // namespace vellora::test
