#include <gtest/gtest.h>

#include <ctime>

#include "core/base/error.h"
#include "core/records/project_templates.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using test::TempDir;
using test::write_file;

const char* kUserAlbum =
    "id: music-album\nname: My album\ncategory: Music\nunitLabel: Song\nprojectFolder: \"{year} {name}\"\n"
    "sessionsFolder: Sessions\nfolders: [Sessions]\nstages: []\nbuiltin: true\n";

std::string error_of(std::string_view yaml) {
  try {
    parse_template_yaml(yaml);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(Templates, BuiltinsInOrderWithTheirJson) {
  TempDir dir;
  auto list = load_templates(dir / "missing");
  std::vector<std::string> ids;
  for (const auto& t : list) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"music-album", "music-single", "film-score", "tv-ad",
                                           "podcast-season", "game-audio", "audiobook", "sound-design"}));
  for (const auto& t : list) {
    EXPECT_TRUE(t.builtin);
    EXPECT_EQ(t.folders,
              (std::vector<std::string>{"Sessions", "Media", "References", "Bounces", "Deliverables"}));
    EXPECT_EQ(t.default_bit_depth, 24);
  }
  EXPECT_EQ(list[2].num_style, "cue");
  EXPECT_EQ(list[2].default_frame_rate, "23.976");
  EXPECT_EQ(list[6].default_sample_rate, 44100u);
  EXPECT_EQ(list[6].default_loudness, "-20 dB RMS");
  EXPECT_EQ(list[5].stages[1], "In progress");
  EXPECT_EQ(
      template_json(list[0]).dump(),
      R"({"id":"music-album","name":"Album or EP","category":"Music","kind":"Album","unitLabel":"Track",)"
      R"("numStyle":"digits","projectFolder":"{name}","sessionsFolder":"Sessions",)"
      R"("folders":["Sessions","Media","References","Bounces","Deliverables"],"unitSubfolders":[],)"
      R"("stages":["Writing","Tracking","Editing","Mixing","Mastering","Approved"],)"
      R"("defaultSampleRate":48000,"defaultBitDepth":24,"defaultFrameRate":null,"defaultLoudness":null,)"
      R"("builtin":true})");
}

TEST(Templates, UserFileReplacesBuiltinByIdAndOddFilesAddNothing) {
  TempDir dir;
  write_file(dir / "Album.YML", kUserAlbum);
  write_file(dir / "notes.txt", kUserAlbum);
  write_file(dir / ".yaml", kUserAlbum);
  write_file(dir / "broken.yaml", "id: [unclosed");
  write_file(dir / "nostages.yaml",
             "id: x\nname: x\ncategory: c\nunitLabel: U\nprojectFolder: p\n"
             "sessionsFolder: s\nfolders: []\n");
  std::filesystem::create_directory(dir / "x.yaml");
  write_file(dir / "a.b.yml",
             "id: extra\nname: Extra\ncategory: c\nunitLabel: U\nprojectFolder: p\n"
             "sessionsFolder: s\nfolders: []\nstages: [One]\nkind: ~\n");
  auto list = load_templates(dir.path());
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list[0].id, "music-single");
  // The two user templates come last, in listing order (not fixed), both not built in.
  std::vector<std::string> tail = {list[7].id, list[8].id};
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"extra", "music-album"}));
  for (size_t i = 7; i < 9; ++i) {
    EXPECT_FALSE(list[i].builtin);
    if (list[i].id == "music-album") {
      EXPECT_EQ(list[i].name, "My album");
      EXPECT_EQ(list[i].num_style, "digits");
      EXPECT_TRUE(list[i].unit_subfolders.empty());
      EXPECT_FALSE(list[i].kind);
    }
  }
}

TEST(Templates, StrictChecks) {
  std::string good =
      "id: t\nname: T\ncategory: c\nunitLabel: U\nprojectFolder: p\nsessionsFolder: s\n"
      "folders: [a]\nstages: [One]\n";
  EXPECT_EQ(parse_template_yaml(good).id, "t");
  struct Case {
    std::string yaml;
    std::string expected;
  };
  std::vector<Case> cases = {
      {good + "id: again\n", "duplicate field `id`"},
      {"", "missing field `id`"},
      {"- a\n- b\n", "mapping"},
      {good + "defaultSampleRate: -1\n", "defaultSampleRate"},
      {good + "defaultBitDepth: 70000\n", "defaultBitDepth"},
      {good + "defaultSampleRate: \"48000\"\n", "defaultSampleRate"},
      {good + "defaultSampleRate: 48000.5\n", "defaultSampleRate"},
      {"id: [t]\nname: T\ncategory: c\nunitLabel: U\nprojectFolder: p\nsessionsFolder: s\nfolders: "
       "[]\nstages: []\n",
       "`id`"},
      {"id: t\nname: T\ncategory: c\nunitLabel: U\nprojectFolder: p\nsessionsFolder: s\nfolders: x\nstages: "
       "[]\n",
       "`folders`"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(error_of(c.yaml).find(c.expected), std::string::npos) << c.yaml << " gave " << error_of(c.yaml);
  }
}

TEST(Templates, ReadUserTemplateErrorsNameTheFile) {
  TempDir dir;
  auto file = dir / "t.yaml";
  try {
    read_user_template(file);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading " + file.string());
  }
  write_file(file, "id: x\n");
  try {
    read_user_template(file);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "parsing " + file.string());
    EXPECT_NE(std::string(e.what()).find("missing field `name`"), std::string::npos);
  }
}

TEST(Templates, ProjectFolderName) {
  TempDir dir;
  std::string year = std::to_string(1900 + [] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year;
  }());
  Template t = load_templates(dir / "none")[0];
  t.project_folder = "{year} {name} ({kind})";
  EXPECT_EQ(project_folder_name(dir.path(), "A/B", "Blue", t, std::nullopt),
            dir / "A-B" / (year + " Blue (Album)"));
  t.kind.reset();
  EXPECT_EQ(project_folder_name(dir.path(), "Acme", "Blue", t, std::nullopt),
            dir / "Acme" / (year + " Blue"));
  EXPECT_EQ(project_folder_name(dir.path(), "Acme", "Blue", t, std::string("EP")),
            dir / "Acme" / (year + " Blue (EP)"));

  t.project_folder = "{name}";
  std::filesystem::create_directories(dir / "Acme" / "Blue: Two");
  EXPECT_EQ(project_folder_name(dir.path(), "Acme", "Blue: Two", t, std::nullopt),
            dir / "Acme" / "Blue- Two");
  std::filesystem::create_directories(dir / "Acme" / "Blue");
  EXPECT_EQ(project_folder_name(dir.path(), "Acme", "Blue", t, std::nullopt),
            dir / "Acme" / ("Blue (" + year + ")"));
  std::filesystem::create_directories(dir / "Acme" / ("Blue (" + year + ")"));
  EXPECT_EQ(project_folder_name(dir.path(), "Acme", "Blue", t, std::nullopt),
            dir / "Acme" / ("Blue (" + year + ") (2)"));

  // A leading dot would hide the folder from the scan and from file managers.
  EXPECT_EQ(project_folder_name(dir.path(), ".Acme", ".Night", t, std::nullopt), dir / "Acme" / "Night");
  EXPECT_EQ(project_folder_name(dir.path(), "..", "...", t, std::nullopt), dir / "Untitled" / "Untitled");
  t.project_folder = ".{name}";
  EXPECT_EQ(project_folder_name(dir.path(), "Acme", "Dawn", t, std::nullopt), dir / "Acme" / "Dawn");
}

}  // namespace
}  // namespace vellora
