// The organise plan over generated catalogues: which folders become one candidate, which
// songs become loose candidates, their treatments, ids and order, and the filters.
#include "core/organize/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/catalog/roots_table.h"
#include "support/library_fixture.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

struct PlanFixture : ::testing::Test {
  CatalogueFixture catalogue;
  Connection& db = catalogue.db;

  // A loose session row; the DAW follows the extension unless given.
  SessionRow add(const std::string& path, int64_t modified, std::string daw = "",
                 std::optional<uint32_t> version = {}, std::string base = "", uint64_t size = 100) {
    SessionRow row = session_row(path, modified, std::nullopt, version, std::nullopt, base);
    static const std::map<std::string, std::string> by_ext = {{".rpp", "reaper"},
                                                              {".als", "ableton"},
                                                              {".ptx", "pro-tools"},
                                                              {".cpr", "cubase"},
                                                              {".logicx", "logic"}};
    auto ext = fs::path(path).extension().string();
    row.daw = !daw.empty() ? daw : by_ext.count(ext) ? by_ext.at(ext) : "reaper";
    row.size = size;
    upsert_session(db, row, 1);
    return row;
  }

  std::vector<OrganizeCandidate> plan(std::optional<std::string> under = {},
                                      std::vector<std::string> daws = {}) {
    return organize_plan(db, under, daws);
  }

  void ignore(const std::string& key) {
    auto s = db.prepare("INSERT INTO ignored(path, reason) VALUES (?1, 'user')");
    s.bind_all(key);
    s.run();
  }
};

std::vector<std::string> names(const std::vector<OrganizeAction>& actions) {
  std::vector<std::string> out;
  for (auto a : actions) out.emplace_back(action_name(a));
  return out;
}

// Summary of a candidate: kind, daw, path, name, recommended.
std::string summary(const OrganizeCandidate& c) {
  return c.kind + " " + c.daw + " " + c.path + " '" + c.name + "' " + std::string(action_name(c.recommended));
}

TEST_F(PlanFixture, FoldersAndSongsBecomeTheRightCandidates) {
  // One REAPER song in two versions: one project folder.
  add("/Users/ana/Songs2024/Night Drive/Night Drive.rpp", 50);
  add("/Users/ana/Songs2024/Night Drive/Night Drive_v2.rpp", 40, "", 2, "Night Drive");
  // A container name, too few components, and a root: loose even with one song.
  add("/Users/ana/MUSIC/Solo.rpp", 30);
  add("/Volumes/Drive/Top.rpp", 30);
  insert_root(db, "/Users/ana/Rooted", "index");
  add("/Users/ana/Rooted/Only.rpp", 30);
  // Two DAWs in one folder: one loose candidate per song, each with its own treatment.
  add("/Users/ana/Mixed/Beat.rpp", 20);
  add("/Users/ana/Mixed/Beat.cpr", 20);
  // Shared prefix of 11 characters makes a project; of 1 does not.
  add("/Users/ana/Prefix/night drive.als", 10);
  add("/Users/ana/Prefix/night drive alt.als", 10);
  add("/Users/ana/NoPrefix/nd.als", 5);
  add("/Users/ana/NoPrefix/night.als", 5);
  // Letter case only: one song.
  add("/Users/ana/Case/Mix.als", 4);
  add("/Users/ana/Case/mix.als", 3);
  // A DAW key that the table doesn't know gives nothing.
  add("/Users/ana/Odd/thing.xyz", 99, "mystery");

  std::vector<std::string> got;
  for (const auto& c : plan()) got.push_back(summary(c));
  std::vector<std::string> want = {
      "folder reaper /Users/ana/Songs2024/Night Drive 'Night Drive' adopt",
      "loose reaper /Users/ana/MUSIC 'Solo' extract",
      "loose reaper /Users/ana/Rooted 'Only' extract",
      "loose reaper /Volumes/Drive 'Top' extract",
      "loose cubase /Users/ana/Mixed 'Beat' leave",
      "loose reaper /Users/ana/Mixed 'Beat' extract",
      "folder ableton /Users/ana/Prefix 'Prefix' adopt",
      "loose ableton /Users/ana/NoPrefix 'nd' leave",
      "loose ableton /Users/ana/NoPrefix 'night' leave",
      "folder ableton /Users/ana/Case 'Case' adopt",
  };
  EXPECT_EQ(got, want);
}

TEST_F(PlanFixture, CandidateFieldsActionsAndNotes) {
  insert_root(db, "/Users/ana", "index");
  add("/Users/ana/Songs2024/Night Drive/Night Drive.rpp", 50);
  add("/Users/ana/Songs2024/Night Drive/Night Drive_v2.rpp", 40, "", 2, "Night Drive");
  add("/Users/ana/Cues/Cue 1.cpr", 30);
  add("/Users/ana/Cues/Other.cpr", 30);
  auto candidates = plan();
  ASSERT_EQ(candidates.size(), 3u);

  const auto& folder = candidates[0];
  EXPECT_EQ(folder.id, "4d68cde012da4edb");
  EXPECT_EQ(names(folder.actions), (std::vector<std::string>{"adopt", "move", "leave", "ignore"}));
  EXPECT_EQ(folder.note,
            "Becomes a project where it is. You can also move the whole folder into your library.");
  EXPECT_EQ(folder.latest, 50);
  EXPECT_EQ(folder.root, "/Users/ana");
  EXPECT_EQ(folder.root_kind, "index");
  ASSERT_EQ(folder.sessions.size(), 2u);
  EXPECT_EQ(folder.client, "Songs2024");

  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(candidates[i].kind, "loose");
    EXPECT_EQ(names(candidates[i].actions), (std::vector<std::string>{"copy", "leave", "ignore"}));
    EXPECT_EQ(candidates[i].note,
              "Vellora can't check Cubase / Nuendo media paths yet. Copying into a project leaves the "
              "original working.");
  }
  // Equal `latest`: song order inside the folder.
  EXPECT_EQ(candidates[1].name, "Cue 1");
  EXPECT_EQ(candidates[2].name, "Other");

  // The same folder in a library root says so.
  insert_root(db, "/Users/ana/Songs2024", "library");
  EXPECT_EQ(plan()[0].note, "Already in your library: becomes a project where it is. Nothing moves.");
  // Planning again gives the same ids in the same order.
  std::vector<std::string> first, second;
  for (const auto& c : plan()) first.push_back(c.id);
  for (const auto& c : plan()) second.push_back(c.id);
  EXPECT_EQ(first, second);
}

TEST_F(PlanFixture, ManyCandidatesComeNewestFirstWithTiesInFolderAndSongOrder) {
  // Mixed folders (names share no prefix) with scattered times, many of them equal, so the
  // reordering moves candidates along long chains and ties must keep the planning order.
  for (int f = 0; f < 40; ++f) {
    for (int s = 0; s < 3; ++s) {
      std::string folder = "/Users/ana/Set " + std::to_string((f * 7) % 40) + "/Part";
      std::string name = std::string(1, static_cast<char>('A' + s)) + " song " + std::to_string(f);
      add(folder + "/" + name + (s == 1 ? ".cpr" : ".rpp"), (f * 37 + s * 11) % 9);
    }
  }
  auto candidates = plan();
  ASSERT_EQ(candidates.size(), 120u);
  auto want = candidates;
  std::sort(want.begin(), want.end(), [](const OrganizeCandidate& a, const OrganizeCandidate& b) {
    if (a.latest != b.latest) return a.latest > b.latest;
    if (a.path != b.path) return a.path < b.path;
    if (a.daw != b.daw) return a.daw < b.daw;
    return a.name < b.name;
  });
  std::vector<std::string> got_ids, want_ids;
  for (const auto& c : candidates) got_ids.push_back(c.id);
  for (const auto& c : want) want_ids.push_back(c.id);
  EXPECT_EQ(got_ids, want_ids);
}

TEST_F(PlanFixture, NewestVersionLeadsTheSongAndItsId) {
  add("/Music/Ideas/Song.rpp", 20);
  add("/Music/Ideas/Song_v2.rpp", 10, "", 2, "Song");
  add("/Music/Ideas/Other.rpp", 5);
  auto candidates = plan();
  ASSERT_EQ(candidates.size(), 2u);
  const auto& song = candidates[0];
  EXPECT_EQ(song.sessions[0].name, "Song_v2.rpp");
  EXPECT_EQ(song.sessions[1].name, "Song.rpp");
  EXPECT_EQ(song.latest, 20);
  EXPECT_EQ(song.id, candidate_id("/Music/Ideas::song::reaper"));
  // Same folder and name in another DAW: a different id.
  add("/Music/Ideas/Song.als", 1);
  std::set<std::string> ids;
  for (const auto& c : plan()) ids.insert(c.id);
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(PlanFixture, DiskDecidesOwnedSubfoldersMetadataAndBundles) {
  TempDir dir;
  fs::path base = dir / "Users" / "ana";
  // Pro Tools sessions with unrelated names: one project with its "Audio Files", loose without.
  fs::create_directories(base / "Tracking" / "Audio Files");
  add((base / "Tracking" / "Alpha.ptx").string(), 3);
  add((base / "Tracking" / "Zulu.ptx").string(), 3);
  add((base / "Loose" / "Alpha.ptx").string(), 2);
  add((base / "Loose" / "Zulu.ptx").string(), 2);
  // A project folder that already holds ".vellora": loose instead.
  fs::create_directories(base / "Marked" / ".vellora");
  add((base / "Marked" / "Tune.rpp").string(), 1);
  // Logic bundles: a folder of size 0 moves; a file of non-zero size copies.
  fs::create_directories(base / "Desk" / "Hook.logicx");
  add((base / "Desk" / "Hook.logicx").string(), 0, "logic", {}, "", 0);
  add((base / "Desk" / "Verse.logicx").string(), 0, "logic", {}, "", 10);

  std::map<std::string, std::vector<std::string>> by_path;
  for (const auto& c : plan()) by_path[fs::path(c.path).filename().string()].push_back(summary(c));
  EXPECT_EQ(by_path["Tracking"].size(), 1u);
  EXPECT_EQ(by_path["Loose"].size(), 2u);
  ASSERT_EQ(by_path["Marked"].size(), 1u);
  EXPECT_TRUE(by_path["Marked"][0].starts_with("loose reaper"));
  std::vector<OrganizeCandidate> desk;
  for (const auto& c : plan()) {
    if (fs::path(c.path).filename() == "Desk") desk.push_back(c);
  }
  ASSERT_EQ(desk.size(), 2u);
  std::sort(desk.begin(), desk.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(names(desk[0].actions), (std::vector<std::string>{"move", "copy", "leave", "ignore"}));
  EXPECT_EQ(desk[0].note,
            "Logic Pro keeps everything inside the project, so it can move into your library safely.");
  EXPECT_EQ(desk[1].recommended, OrganizeAction::leave);
}

TEST_F(PlanFixture, EmptyAndGarbageSessionsStayWhereTheyAre) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    bool damaged;
  } cases[] = {
      {"empty.rpp", "", true},      {"broken.RPP", "\x89PNG garbage that no DAW wrote", true},
      {"short.rpp", "<REAP", true}, {"good.rpp", "\xEF\xBB\xBF\r\n  <REAPER_PROJECT 0.1 \"7.0\"\n>\n", false},
      {"empty.cpr", "", true},      {"odd.cpr", "any bytes: only REAPER's text is checked", false},
  };
  for (const auto& c : cases) {
    fs::path path = dir / c.name;
    write_file(path, c.text);
    add(path.string(), 5, "", {}, "", c.text.size());
  }
  std::map<std::string, OrganizeCandidate> by_name;
  for (auto& c : plan()) by_name[c.sessions.at(0).name] = c;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OrganizeCandidate& candidate = by_name.at(c.name);
    EXPECT_EQ(candidate.damaged, c.damaged);
    if (!c.damaged) continue;
    EXPECT_EQ(names(candidate.actions), (std::vector<std::string>{"leave", "ignore"}));
    EXPECT_EQ(candidate.recommended, OrganizeAction::leave);
    EXPECT_EQ(candidate.note.rfind(std::string(c.name) + " is empty or damaged, so ", 0), 0u)
        << candidate.note;
  }
}

TEST_F(PlanFixture, IgnoredEntriesAndFilters) {
  add("/Music/Work/Band/Song.rpp", 9);
  add("/Music/Work/Mixed/A.rpp", 8);
  add("/Music/Work/Mixed/Bee.rpp", 8);
  add("/Music/Workshop/Mixed/C.als", 7);
  // A project folder of two songs sharing a prefix, one of them hidden.
  add("/Music/Work/Night/night drive.rpp", 6);
  add("/Music/Work/Night/night drive alt.rpp", 6);
  ignore("/Music/Work/Night::night drive");
  // A hidden song stays hidden when its folder looks like one project (the only song left after
  // its sibling was given its own project); a folder path hides the folder.
  ignore("/Music/Work/Band::song");
  ignore("/Music/Work/Mixed::a");
  std::vector<std::string> got;
  for (const auto& c : plan()) got.push_back(summary(c));
  EXPECT_EQ(got, (std::vector<std::string>{"loose reaper /Music/Work/Mixed 'Bee' extract",
                                           "folder ableton /Music/Workshop/Mixed 'Mixed' adopt",
                                           "folder reaper /Music/Work/Night 'Night' adopt"}));
  auto night = plan(std::string("/Music/Work/Night"));
  ASSERT_EQ(night.size(), 1u);
  ASSERT_EQ(night[0].sessions.size(), 1u);
  EXPECT_EQ(night[0].sessions[0].base_name, "night drive alt");
  ignore("/Music/Work/Night");
  EXPECT_EQ(plan().size(), 2u);

  // Whole components: /Music/Work does not reach into /Music/Workshop.
  for (auto under : {"/Music/Work", "/Music/Work/", "/Music/Work//"}) {
    auto below = plan(std::string(under));
    ASSERT_EQ(below.size(), 1u) << under;
    EXPECT_EQ(below[0].name, "Bee");
  }
  EXPECT_EQ(plan(std::string("/")).size(), 2u);
  EXPECT_EQ(plan(std::string("")).size(), 2u);
  EXPECT_EQ(plan(std::nullopt, {"ableton"}).size(), 1u);
  EXPECT_TRUE(plan(std::nullopt, {"logic"}).empty());
  EXPECT_TRUE(plan(std::string("/Elsewhere")).empty());
}

TEST_F(PlanFixture, CountsCompareWholeComponents) {
  add("/Music/A/x.rpp", 1);
  add("/Music/AB/y.rpp", 1);
  SessionRow in_project = session_row("/Music/A/P/z.rpp", 1, std::string("p1"));
  upsert_session(db, in_project, 1);
  auto all = organize_counts(db, std::nullopt, {});
  EXPECT_EQ(all.organized, 1u);
  EXPECT_EQ(all.loose, 2u);
  auto a = organize_counts(db, std::string("/Music/A"), {});
  EXPECT_EQ(a.organized, 1u);
  EXPECT_EQ(a.loose, 1u);
  EXPECT_EQ(organize_counts(db, std::nullopt, {"ableton"}).loose, 0u);
}

TEST(CandidateText, IdsAndDisplayNames) {
  // Reference values from an independent SipHash-1-3 (zero keys) over the text and 0xFF.
  EXPECT_EQ(candidate_id("/Music/Ideas"), "2f94a58a16ab3ba7");
  EXPECT_EQ(candidate_id("a-key-longer-than-eight-bytes::reaper"), "fd93f37b83020523");
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto [in, out] : std::initializer_list<Case>{{"Night Drive_v2", "Night Drive"},
                                                    {"Beat (", "Beat"},
                                                    {"Mix -_", "Mix"},
                                                    {"  Song  ", "Song"},
                                                    {"___", "___"},
                                                    {"", ""},
                                                    {"Old Pier (Ardour)", "Old Pier"},
                                                    {"Old Pier (ardour) _v3", "Old Pier"},
                                                    {"Tape (Pro Tools) (Mixbus)", "Tape"},
                                                    {"Song (Remix)", "Song (Remix)"},
                                                    {"Song (Remix) (Logic Pro)", "Song (Remix)"},
                                                    {"Live (at the (old) pier)", "Live (at the (old) pier)"},
                                                    {"Beat)", "Beat"},
                                                    {"(Ardour)", "(Ardour)"}}) {
    EXPECT_EQ(candidate_display_name(in), out) << in;
  }
}

}  // namespace
}  // namespace vellora::test
