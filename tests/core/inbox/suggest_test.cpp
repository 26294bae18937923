// Filing suggestions: which project, unit and subfolder a file's name points at.
#include "core/inbox/suggest.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

ProjectRow project(const fs::path& folder, const std::string& id, const std::string& name,
                   const std::string& client = "", std::vector<Unit> units = {},
                   std::string status = "Active") {
  ProjectMeta meta = test::project_meta(id, name, client);
  meta.units = std::move(units);
  meta.status = std::move(status);
  meta.unit_label = "Episode";
  return {(folder / id).string(), meta};
}

struct Expect {
  std::string file;
  std::optional<std::string> project;  // none: no suggestion
  uint32_t score = 0;
  std::string reason = {};
  std::string subfolder = {};
};

void check(const std::vector<ProjectRow>& projects, const std::vector<Expect>& cases) {
  InboxMatcher matcher(projects);
  for (const auto& c : cases) {
    auto got = matcher.suggest(fs::path("/in") / c.file);
    // The matcher scores only the projects its index names; scoring all of them must agree.
    EXPECT_EQ(got, suggest_inbox_target(fs::path("/in") / c.file, projects)) << c.file;
    if (!c.project) {
      EXPECT_FALSE(got.has_value()) << c.file << " went to " << got->project_id;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.file;
    EXPECT_EQ(got->project_id, *c.project) << c.file;
    EXPECT_EQ(got->score, c.score) << c.file;
    EXPECT_EQ(got->reason, c.reason) << c.file;
    EXPECT_EQ(got->subfolder, c.subfolder) << c.file;
  }
}

TEST(InboxSuggest, NamesInitialsAndSeasons) {
  test::TempDir dir;
  std::vector<ProjectRow> projects = {
      project(dir.path(), "moon", "Moon River"),           project(dir.path(), "dog", "Big Red Dog"),
      project(dir.path(), "bigdog", "Big Dog Barks"),      project(dir.path(), "small", "Big Dog"),
      project(dir.path(), "untitled", "Untitled Project"), project(dir.path(), "night", "Night Shift S2"),
  };
  check(projects, {
                      {"MoonRiver_mix_v3.wav", "moon", 6, "\u201CMoon River\u201D in the name", "Media"},
                      {"moonriver_final.wav", "moon", 6, "\u201CMoon River\u201D in the name", "Media"},
                      {"BRD_rough.wav", "dog", 4, "\u201CBRD\u201D is short for Big Red Dog", "Media"},
                      {"BD_rough.wav", std::nullopt},
                      {"Show_S02E05.pdf", "night", 3, "season 2", "References"},
                      {"Untitled.wav", std::nullopt},
                      {"mix.wav", std::nullopt},
                      {".wav", std::nullopt},
                  });
}

TEST(InboxSuggest, ClientsTiesAndArchivedProjects) {
  test::TempDir dir;
  Unit coastline{"01", "Coastline", "Draft", "01 Coastline"};
  std::vector<ProjectRow> shared = {
      project(dir.path(), "harbor", "Harbor", "Fernwood", {coastline}),
      project(dir.path(), "lantern", "Lantern", "Fernwood"),
  };
  check(shared, {
                    // Both reach 5 (name 3, client 2): a tie gives nothing.
                    {"Harbor_Lantern_Fernwood.wav", std::nullopt},
                    // A shared client adds 1 when the name did not match.
                    {"Fernwood_Coastline.wav", "harbor", 4,
                     "client Fernwood, episode 01 \u201CCoastline\u201D", "Media/01 Coastline"},
                    {"Fernwood_demo.wav", std::nullopt},
                });

  auto with_third = shared;
  with_third.push_back(project(dir.path(), "both", "Harbor Lantern"));
  check(with_third,
        {{"Harbor_Lantern_Fernwood.wav", "both", 6, "\u201CHarbor Lantern\u201D in the name", "Media"}});

  // An archived project is never suggested and does not share the client any more.
  auto archived = shared;
  archived[1].meta.status = "Archived";
  check(archived, {
                      {"Fernwood_Coastline.wav", "harbor", 5,
                       "client Fernwood, episode 01 \u201CCoastline\u201D", "Media/01 Coastline"},
                      {"Lantern.wav", std::nullopt},
                  });
}

TEST(InboxSuggest, UnitsByEpisodeAndTheProjectLayout) {
  test::TempDir dir;
  Unit pilot{"05", "Pilot", "Draft", "E05 Pilot"};
  std::vector<ProjectRow> projects = {project(dir.path(), "night", "Night Shift S2", "", {pilot})};
  const std::string reason = "season 2, episode 05 \u201CPilot\u201D";
  check(projects, {
                      {"Show_S02E05.wav", "night", 6, reason, "Media/E05 Pilot"},
                      {"Show_S02E05.mid", "night", 6, reason, "Media/E05 Pilot"},
                      {"Show_S02E05.pdf", "night", 6, reason, "References"},
                      // Not identified, and "Pilot" alone is a generic unit name.
                      {"Pilot_E05.wav", std::nullopt},
                  });
  fs::create_directories(dir / "night" / "03_Media");
  check(projects, {
                      {"Show_S02E05.wav", "night", 6, reason, "03_Media/Audio/E05 Pilot"},
                      {"Show_S02E05.pdf", "night", 6, reason, "00_Admin"},
                      {"Show_S02E05.png", "night", 6, reason, "01_References"},
                  });
  auto got = suggest_inbox_target("/in/Show_S02E05.wav", projects);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->unit, "E05 Pilot");
  EXPECT_EQ(
      to_json(*got).dump(),
      R"({"projectId":"night","projectName":"Night Shift S2","client":"","subfolder":"03_Media/Audio/E05 Pilot",)"
      R"("unit":"E05 Pilot","score":6,"reason":"season 2, episode 05 “Pilot”"})");
}

// The index that narrows the projects to score must never change the outcome: names drawn
// from a small vocabulary against projects drawn from the same words agree with scoring
// every project.
TEST(InboxSuggest, IndexedMatchingAgreesWithScoringEveryProject) {
  const std::vector<std::string> vocabulary = {"moon", "river", "Moonriver", "S02",   "E05", "blue", "fern",
                                               "BRD",  "mix",   "05",        "Pilot", "Big", "Red",  "Dog"};
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % vocabulary.size(); };
  std::vector<ProjectRow> projects;
  for (int i = 0; i < 40; ++i) {
    std::string name =
        vocabulary[next()] + " " + vocabulary[next()] + (i % 3 == 0 ? " " + vocabulary[next()] : "");
    std::string client = i % 2 == 0 ? vocabulary[next()] + " " + vocabulary[next()] : "";
    projects.push_back(project("/lib", "p" + std::to_string(i), name, client,
                               {Unit{vocabulary[next()], vocabulary[next()], "Draft", "u"}}));
  }
  InboxMatcher matcher(projects);
  int suggested = 0;
  for (int i = 0; i < 400; ++i) {
    std::string file = vocabulary[next()] + "_" + vocabulary[next()] + "_" + vocabulary[next()] + ".wav";
    auto got = matcher.suggest(file);
    EXPECT_EQ(got, matcher.suggest_scoring_all(file)) << file;
    suggested += got ? 1 : 0;
  }
  EXPECT_GT(suggested, 0);
}

// The same against catalogues shaped to reach every path of the narrowing: units of one and
// several words and with lettered numbers (reached by words, by number, or spelt by a run of
// the file's words), clients shared and of their own, seasons, initials, archived projects,
// and many projects tying on a unit, which the matcher settles without meeting them all.
TEST(InboxSuggest, IndexedMatchingAgreesOnUnitsClientsAndTies) {
  const std::vector<std::string> words = {"Moon", "River", "Moonriver", "Blue", "Fern",       "Cedar",
                                          "Echo", "Intro", "Part",      "S02",  "Season 3",   "E05",
                                          "BRD",  "7",     "Mo",        "On",   "Big Red Dog"};
  const std::vector<std::string> numbers = {"01", "05", "B12", "ECHO", "fern", "Intro", "x7"};
  uint32_t seed = 11;
  auto next = [&](size_t n) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % n; };
  auto some_words = [&](size_t most, const char* between) {
    std::string text = words[next(words.size())];
    for (size_t extra = next(most); extra > 0; --extra) text += between + words[next(words.size())];
    return text;
  };
  int suggested = 0, tied_or_none = 0;
  for (int catalogue = 0; catalogue < 6; ++catalogue) {
    std::vector<ProjectRow> projects;
    const int count = catalogue < 3 ? 30 : 120;  // the larger ones tie on common units
    for (int i = 0; i < count; ++i) {
      std::vector<Unit> units;
      for (size_t u = next(4); u > 0; --u) {
        units.push_back(
            {numbers[next(numbers.size())], some_words(3, " "), "Draft", "u" + std::to_string(u)});
      }
      // One or two words: some clients are shared, some a project's own.
      std::string client = next(3) == 0 ? "" : some_words(2, " ");
      projects.push_back(project("/lib", "p" + std::to_string(i), some_words(3, " "), client,
                                 std::move(units), next(8) == 0 ? "Archived" : "Active"));
    }
    InboxMatcher matcher(projects);
    for (int i = 0; i < 600; ++i) {
      std::string file = some_words(4, next(2) == 0 ? "_" : "") + (next(2) == 0 ? ".wav" : ".pdf");
      auto got = matcher.suggest(file);
      ASSERT_EQ(got, matcher.suggest_scoring_all(file)) << "catalogue " << catalogue << ": " << file;
      (got ? suggested : tied_or_none) += 1;
    }
  }
  EXPECT_GT(suggested, 100);
  EXPECT_GT(tied_or_none, 100);
}

}  // namespace
}  // namespace vellora
