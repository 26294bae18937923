// Organising through serve mode: the candidates with their counts, decisions in both forms the
// command reads, one undoable batch, and the loose count of a newly added root.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/journal_fixture.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

// Follows three loose sessions through one whole round: scanned, listed, two of them copied into
// projects and one left, then everything undone. Each step uses what the one before returned, ids
// from the list and the batch id from the run, so the order can't be changed.
TEST(OrganizeServe, CandidatesDecisionsInBothFormsAndUndo) {
  ServeProcess app;
  TempDir dir;
  fs::path library = dir / "Library";
  fs::path loose = library / "Inbox Stuff";
  write_file(loose / "Alpha.cpr", "alpha");
  write_file(loose / "Zulu.cpr", "zulu");
  write_file(loose / "Yak.cpr", "yak");
  // Taken before the program knows the folder; the undo at the end is measured against it.
  auto before = tree_contents(library);
  // Listening starts before the root is added, so the scan can't finish unnoticed.
  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", library.string()}, {"kind", "library"}}).status, 200);
  auto scanned = events->wait_for("root-scanned");
  // Stops here if the event never came, since the next line reads its contents.
  ASSERT_TRUE(scanned);
  EXPECT_EQ((*scanned)["loose"], 3);
  ASSERT_TRUE(events->wait_for("index-changed"));

  auto all = app.invoke("organize_candidates");
  ASSERT_EQ(all.status, 200) << all.body;
  // Null filters and an empty list of DAWs mean no filter: the replies must equal the unfiltered
  // one byte for byte.
  for (const auto& args : {nlohmann::json{{"under", nullptr}, {"daws", nullptr}},
                           nlohmann::json{{"daws", nlohmann::json::array()}}}) {
    EXPECT_EQ(app.invoke("organize_candidates", args).body, all.body);
  }
  auto result = all.json();
  EXPECT_EQ(result["organized"], 0);
  EXPECT_EQ(result["loose"], 3);
  ASSERT_EQ(result["candidates"].size(), 3u);
  std::map<std::string, std::string> ids;
  // Key order is part of the reply, so it is read from an order-keeping parse.
  auto ordered = nlohmann::ordered_json::parse(all.body);
  for (const auto& c : ordered["candidates"]) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : c.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "kind", "daw", "path", "name", "client", "sessions", "latest",
                                        "root", "rootKind", "actions", "recommended", "note", "damaged"}));
    EXPECT_EQ(c["rootKind"], "library");
    // The ids are made by the program, so the decisions below find them by candidate name.
    ids[c["name"].get<std::string>()] = c["id"].get<std::string>();
  }
  // The three sessions are .cpr files, so a filter for REAPER leaves nothing.
  EXPECT_EQ(app.invoke("organize_candidates", {{"daws", nlohmann::json::array({"reaper"})}})
                .json()["candidates"]
                .size(),
            0u);

  // A decision without a client rejects the whole call before anything happens.
  nlohmann::json no_client = {{"id", ids["Alpha"]}, {"action", "copy"}, {"name", ""}};
  // Only the client is absent. An empty one is accepted further down, so the field must be there
  // even when it has nothing to say.
  auto missing = app.invoke("organize_apply", {{"decisions", nlohmann::json::array({no_client})}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json(), "invalid args `decisions` for command `organize_apply`: missing field `client`");

  nlohmann::json decisions = nlohmann::json::array();
  decisions.push_back({{"id", ids["Alpha"]}, {"action", "copy"}, {"name", "Alpha"}, {"client", "Acme"}});
  // The second form is a list read by position: id, action, name, client, template. The action is
  // an object with one key here. The empty name falls back to the candidate's, Zulu, and the empty
  // client to the folder Unsorted.
  decisions.push_back({ids["Zulu"], {{"copy", nullptr}}, "", "", nullptr});
  // A decision to leave still gets its own outcome, with no project path, but adds nothing to the
  // counts.
  decisions.push_back(
      {{"id", ids["Yak"]}, {"action", "leave"}, {"name", ""}, {"client", ""}, {"templateId", nullptr}});
  auto applied = app.invoke("organize_apply", {{"decisions", decisions}});
  ASSERT_EQ(applied.status, 200) << applied.body;
  auto outcome = applied.json();
  ASSERT_TRUE(outcome["batchId"].is_string());
  // Alpha and Zulu make two projects of one file each; Yak is left, and copying moves nothing.
  EXPECT_EQ(outcome["projectsCreated"], 2);
  EXPECT_EQ(outcome["filesCopied"], 2);
  EXPECT_EQ(outcome["filesMoved"], 0);
  ASSERT_EQ(outcome["outcomes"].size(), 3u);
  EXPECT_EQ(outcome["outcomes"][0]["projectPath"], (library / "Acme" / "Alpha").string());
  EXPECT_EQ(outcome["outcomes"][1]["projectPath"], (library / "Unsorted" / "Zulu").string());
  EXPECT_EQ(outcome["outcomes"][2]["projectPath"], nullptr);
  EXPECT_TRUE(events->wait_for("index-changed"));
  // The rescan after the run found the new projects.
  auto after = app.invoke("organize_candidates").json();
  EXPECT_EQ(after["organized"], 2);
  // Still three, because copies leave the originals where they were.
  EXPECT_EQ(after["loose"], 3);

  // One id takes back both projects, as the whole run was one batch.
  auto undone = app.invoke("undo_batch", {{"id", outcome["batchId"]}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(tree_contents(library), before);

  // An empty list is no error, but there is nothing to undo afterwards, so the batch id is null.
  auto empty = app.invoke("organize_apply", {{"decisions", nlohmann::json::array()}});
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body,
            R"({"batchId":null,"outcomes":[],"projectsCreated":0,"filesMoved":0,"filesCopied":0})");
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Two runs that adopt one folder at once: one makes it a project, in one batch; the other finds
// it adopted already and changes nothing.
TEST(OrganizeServe, TwoRunsAdoptingOneFolderAdoptItOnce) {
  ServeProcess app;
  TempDir dir;
  fs::path library = dir / "Library";
  constexpr int kFolders = 6;
  for (int i = 0; i < kFolders; ++i) {
    std::string name = "Song " + std::to_string(i);
    write_file(library / name / (name + ".rpp"), "<REAPER_PROJECT 0.1 \"7.0\" 0\n>\n");
  }
  auto events = app.events();
  ASSERT_EQ(app.invoke("add_root", {{"path", library.string()}, {"kind", "library"}}).status, 200);
  ASSERT_TRUE(events->wait_for("root-scanned"));
  auto candidates = app.invoke("organize_candidates").json()["candidates"];
  std::vector<std::string> ids;
  for (const auto& c : candidates) {
    for (const auto& action : c["actions"]) {
      // Only candidates that offer adoption are kept, as the runs below ask for nothing else.
      if (action == "adopt") ids.push_back(c["id"].get<std::string>());
    }
  }
  // All six must be there, or the totals at the end would say nothing.
  ASSERT_EQ(ids.size(), size_t(kFolders)) << candidates.dump();

  int adopted = 0;
  for (const auto& id : ids) {
    nlohmann::json args = {
        {"decisions", {{{"id", id}, {"action", "adopt"}, {"name", "Song"}, {"client", "Acme"}}}}};
    // Sized before the threads start, so the strings never move. Each thread writes to its own
    // one, which needs no lock.
    std::vector<std::string> bodies(2);
    std::vector<std::thread> runs;
    for (auto& body : bodies) {
      // The references reach into this round of the loop, so both threads must be joined before
      // the round ends.
      runs.emplace_back([&app, &args, &body] {
        // Each thread has its own client and connection, so the two requests can be under way
        // together.
        httplib::Client client("127.0.0.1", app.port());
        // One run waits for the other to end, so the answer may take longer than a plain request.
        client.set_read_timeout(std::chrono::seconds(60));
        auto r = client.Post("/invoke/organize_apply", {{"X-Vellora-Key", app.key()}}, args.dump(),
                             "application/json");
        // A failed connection and a status other than 200 both leave the text empty, which is
        // caught after the join, on the test's own thread.
        body = r && r->status == 200 ? r->body : "";
      });
    }
    for (auto& run : runs) run.join();
    int ok = 0;
    for (const auto& body : bodies) {
      ASSERT_FALSE(body.empty());
      auto outcome = nlohmann::json::parse(body)["outcomes"][0];
      // Both requests succeed as calls; which run adopted the folder shows only in the outcome of
      // its decision.
      if (outcome["ok"] == true) {
        ++ok;
      } else {
        // The second run plans after the first ended: the folder is a project by then, so it is
        // either no candidate any more or found adopted.
        EXPECT_TRUE(outcome["message"] == "Already a project" ||
                    outcome["message"] == "No longer found; rescan and try again")
            << body;
      }
    }
    EXPECT_EQ(ok, 1) << id;
    adopted += ok;
  }
  EXPECT_EQ(adopted, kFolders);
  // Twelve runs leave six entries, one for each folder: a run that changes nothing isn't entered
  // in the journal.
  EXPECT_EQ(app.invoke("journal_list").json().size(), size_t(kFolders));
}

}  // namespace
}  // namespace vellora::test
