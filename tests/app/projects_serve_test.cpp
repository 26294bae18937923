// The catalogue's query commands, notes and templates through serve mode, on a small
// library made here: project folders with their records and session files, rows put
// into the catalogue through the catalogue's own operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "core/records/folder_meta.h"
#include "support/serve_harness.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
// Answers are read in their own key order, which the commands fix.
using json = nlohmann::ordered_json;

constexpr const char* kBlueId = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRedId = "22222222-2222-4222-8222-222222222222";

SessionRow row_for(const fs::path& file, const char* daw, int64_t modified, const char* project,
                   std::optional<uint32_t> version, std::optional<std::string> unit, const char* base) {
  write_file(file, "session");
  SessionRow row;
  row.path = file.string();
  row.daw = daw;
  row.name = file.filename().string();
  row.base_name = base;
  row.version = version;
  row.dir = file.parent_path().string();
  row.size = 7;
  row.modified = modified;
  if (project) row.project_id = project;
  row.unit_folder = std::move(unit);
  return row;
}

class ProjectsServe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir();
    fs::path library = home_->path() / "Library";
    blue_ = library / "Acme" / "Blue";
    fs::path red = library / "Bolt" / "Red";

    ProjectMeta blue;
    blue.id = kBlueId;
    blue.name = "Blue";
    blue.client = "Acme";
    blue.category = "Music";
    blue.kind = "Album";
    blue.template_id = "music-album";
    blue.unit_label = "Track";
    blue.sessions_folder = "Sessions";
    blue.stages = {"Writing", "Mixing", "Approved"};
    blue.units = {{"01", "Night Drive", "Approved", "01 Night Drive"}, {"02", "Dawn", "Writing", "02 Dawn"}};
    blue.created_at = "2025-01-01T00:00:00+00:00";
    write_project_meta(blue_, blue);
    ProjectMeta red_meta = blue;
    red_meta.id = kRedId;
    red_meta.name = "Red";
    red_meta.client = "Bolt";
    red_meta.units.clear();
    write_project_meta(red, red_meta);
    fs::create_directories(blue_ / "Media" / "Audio");
    fs::create_directories(blue_ / "Bounces");

    fs::path data = home_->path() / ".local" / "share" / "app.vellora.desktop";
    fs::create_directories(data / "templates");
    write_file(
        data / "templates" / "mine.yaml",
        "id: music-single\nname: My single\ncategory: Music\nunitLabel: Song\nprojectFolder: \"{name}\"\n"
        "sessionsFolder: Sessions\nfolders: [Sessions]\nstages: [Idea]\n");
    auto db = open_catalogue(data / "index.sqlite");
    upsert_project(db, blue_.string(), blue, 1);
    upsert_project(db, red.string(), red_meta, 1);
    fs::path unit = blue_ / "Sessions" / "01 Night Drive";
    for (const auto& row :
         {row_for(unit / "Night Drive v1.rpp", "reaper", 1000, kBlueId, 1, "01 Night Drive", "Night Drive"),
          row_for(unit / "Night Drive v2.rpp", "reaper", 2000, kBlueId, 2, "01 Night Drive", "Night Drive"),
          row_for(blue_ / "Sessions" / "Sketch 50%.als", "ableton", 1500, kBlueId, {}, {}, "Sketch 50%"),
          row_for(red / "Red mix.rpp", "reaper", 3000, kRedId, {}, {}, "Red mix"),
          row_for(library / "loose" / "Idea_mix.rpp", "reaper", 500, nullptr, {}, {}, "Idea_mix")}) {
      upsert_session(db, row, 1);
    }
    app_ = new ServeProcess(ServeOptions{home_->path(), {}});
  }
  static void TearDownTestSuite() {
    delete app_;
    delete home_;
  }

  static json ok(std::string_view command, const json& args = json::object()) {
    auto r = app_->invoke(command, nlohmann::json(args));
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return r.status == 200 ? json::parse(r.body) : json();
  }
  static std::string rejected(std::string_view command, const json& args) {
    auto r = app_->invoke(command, nlohmann::json(args));
    EXPECT_EQ(r.status, 400) << command << ": " << r.body;
    return r.status == 400 ? json::parse(r.body).get<std::string>() : std::string();
  }
  static std::vector<std::string> names(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["name"]);
    return out;
  }

  static inline TempDir* home_ = nullptr;
  static inline ServeProcess* app_ = nullptr;
  static inline fs::path blue_;
};

TEST_F(ProjectsServe, SearchSessions) {
  EXPECT_EQ(names(ok("search_sessions", {{"query", ""}})),
            (std::vector<std::string>{"Red mix.rpp", "Night Drive v2.rpp", "Sketch 50%.als",
                                      "Night Drive v1.rpp", "Idea_mix.rpp"}));
  EXPECT_EQ(names(ok("search_sessions", {{"query", " MIX "}, {"limit", 1}})),
            (std::vector<std::string>{"Red mix.rpp"}));
  EXPECT_EQ(names(ok("search_sessions", {{"query", "50%"}})), (std::vector<std::string>{"Sketch 50%.als"}));
  EXPECT_EQ(names(ok("search_sessions", {{"query", "acme"}, {"daw", "ableton"}})),
            (std::vector<std::string>{"Sketch 50%.als"}));
  EXPECT_TRUE(ok("search_sessions", {{"query", ""}, {"limit", 0}}).empty());
  json loose = ok("search_sessions", {{"query", "Idea_"}});
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(
      loose[0].dump(),
      json::parse(R"({"path":")" + (home_->path() / "Library/loose/Idea_mix.rpp").string() +
                  R"(","daw":"reaper","name":"Idea_mix.rpp","baseName":"Idea_mix","version":null,"dir":")" +
                  (home_->path() / "Library/loose").string() +
                  R"(","size":7,"modified":500,"projectId":null,"unitFolder":null})")
          .dump());
}

TEST_F(ProjectsServe, ListAndGetProject) {
  json list = ok("list_projects");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["meta"]["id"], kBlueId);
  EXPECT_EQ(list[0]["path"], blue_.string());
  EXPECT_EQ(list[0]["sessionCount"], 3);
  EXPECT_EQ(list[0]["daws"], json::parse(R"(["ableton","reaper"])"));
  EXPECT_EQ(list[0]["lastModified"], 2000);
  EXPECT_EQ(list[0]["unitsDone"], 1);
  EXPECT_EQ(list[0]["unitsTotal"], 2);
  EXPECT_EQ(list[0]["activity"].size(), 42u);
  EXPECT_EQ(list[1]["meta"]["client"], "Bolt");

  json detail = ok("get_project", {{"id", kBlueId}});
  ASSERT_EQ(detail["units"].size(), 2u);
  EXPECT_EQ(detail["units"][0]["unit"]["folder"], "01 Night Drive");
  ASSERT_EQ(detail["units"][0]["sessions"].size(), 1u);
  EXPECT_EQ(detail["units"][0]["sessions"][0]["latest"]["version"], 2);
  EXPECT_EQ(detail["units"][0]["sessions"][0]["versions"].size(), 2u);
  EXPECT_TRUE(detail["units"][1]["sessions"].empty());
  ASSERT_EQ(detail["otherSessions"].size(), 1u);
  EXPECT_EQ(detail["otherSessions"][0]["baseName"], "Sketch 50%");
  EXPECT_EQ(rejected("get_project", {{"id", "nope"}}), "Project not found");
}

TEST_F(ProjectsServe, NotesTravelWithTheProject) {
  std::string session = (blue_ / "Sessions" / "01 Night Drive" / "Night Drive v2.rpp").string();
  json note = ok("add_note", {{"path", session}, {"body", "  mix sounds thin\n"}});
  EXPECT_EQ(note["body"], "mix sounds thin");
  EXPECT_TRUE(note["tag"].is_null());
  EXPECT_EQ(rejected("add_note", {{"path", session}, {"body", "   "}}), "The note is empty");
  ok("add_note", {{"path", session}, {"body", "louder"}, {"tag", "mix"}});

  json notes = ok("session_notes", {{"paths", {session, "/elsewhere.rpp"}}});
  ASSERT_EQ(notes.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = notes[0].begin(); it != notes[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionPath", "body", "tag", "createdAt"}));
  EXPECT_TRUE(ok("session_notes", {{"paths", json::array()}}).empty());

  auto entries = nlohmann::json::parse(read_file(notes_json_path(blue_)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["session"], "Sessions/01 Night Drive/Night Drive v2.rpp");
}

TEST_F(ProjectsServe, DawCatalogFoldersAndTemplates) {
  json daws = ok("daw_catalog");
  ASSERT_EQ(daws.size(), 13u);
  EXPECT_EQ(daws[0]["info"]["key"], "reaper");
  EXPECT_EQ(daws[0]["sessions"], 4);
  EXPECT_EQ(daws[0]["running"], false);

  EXPECT_EQ(ok("project_folders", {{"projectId", kBlueId}}),
            json::parse(R"(["Bounces","Media","Media/Audio"])"));
  EXPECT_EQ(rejected("project_folders", {{"projectId", "nope"}}), "Project not found");

  json templates = ok("list_templates");
  ASSERT_EQ(templates.size(), 8u);
  EXPECT_EQ(templates[0]["id"], "music-album");
  EXPECT_EQ(templates[7]["id"], "music-single");
  EXPECT_EQ(templates[7]["name"], "My single");
  EXPECT_EQ(templates[7]["builtin"], false);
}

}  // namespace
}  // namespace vellora::test
