// Finding the open Live set: default track names, the scores of one candidate, the order of
// matches, and the whole guess over catalogued sets read from real set files.
#include "core/connect/ableton/ableton_match.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/catalog/sessions.h"
#include "support/library_fixture.h"
#include "support/live_set.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A default name is one of Live's own words in any letter case, with an optional number before it,
// joined by nothing, a space or one hyphen, and an optional number after a space. So "12Audio" and
// "10 audio 12" count, while "1--Audio", "MIDI-3" and "Audio 2b" do not.
TEST(LiveSetNames, LeavesLiveDefaultNamesOutAndCountsTheRestInLowerCase) {
  for (const char* name :
       {"Audio", "1-Audio", "2 MIDI", "MIDI 3", "3-Group", "Return 2", "group", "12Audio", "10 audio 12"}) {
    EXPECT_TRUE(is_default_track_name(name)) << name;
  }
  for (const char* name :
       {"Audio Bus", "1--Audio", "Audio 2b", "MIDI-3", "Bass", "A-Reverb", "", " Audio", "2 "}) {
    EXPECT_FALSE(is_default_track_name(name)) << name;
  }
  // Names are trimmed before the check for defaults, Unicode blanks included, so the padded
  // "Audio" is left out although the check alone refuses a leading space. A name made only of
  // blanks ends up under the empty key and is counted.
  auto counts = track_name_counts({"Audio", "1-Audio", "2 MIDI", "MIDI 3", "Group", "return 2", "Bass",
                                   " bass ", "A-Reverb", "\u00a0Audio\u2003", "  "});
  EXPECT_EQ(counts, (TrackNameCounts{{"bass", 2}, {"a-reverb", 1}, {"", 1}}));
  // Locators are trimmed and put in lower case as well, but empty ones are dropped. Order and
  // duplicates stay, so "verse" appears twice.
  EXPECT_EQ(locator_keys({" Verse ", "", "CHORUS", "verse"}),
            (std::vector<std::string>{"verse", "chorus", "verse"}));
}

// The defaults describe a set at tempo 120 without locators, so a test case spells out only what
// differs from that.
LiveSetSummary summary(std::string path, std::vector<std::string> tracks, std::optional<double> tempo = 120.0,
                       std::vector<std::string> locators = {}, int64_t modified = 0) {
  return LiveSetSummary{std::move(path), tempo, std::move(tracks), std::move(locators), modified, {}};
}

// Runs the matcher until it is exhausted. The matches point at the caller's summaries, so those
// must outlive the returned vector.
std::vector<LiveSetMatch> all_matches(const std::vector<const LiveSetSummary*>& candidates,
                                      const std::vector<std::string>& tracks, std::optional<double> tempo,
                                      const std::vector<std::string>& locators) {
  auto matcher = match_live_sets(candidates, track_name_counts(tracks), tempo, locator_keys(locators));
  std::vector<LiveSetMatch> out;
  while (auto m = matcher.next()) out.push_back(*m);
  return out;
}

TEST(LiveSetMatching, ScoresTracksTempoAndLocators) {
  struct Case {
    const char* what;
    std::vector<std::string> status_tracks;
    std::optional<double> status_tempo;
    std::vector<std::string> status_locators;
    LiveSetSummary candidate;
    std::optional<double> score;  // none: no match
    double track_score = 0;
  };
  // The scores add up as 0.8 times the track score, plus up to 0.1 for the tempo and up to 0.1 for
  // the locators. In the first case "Audio" is ignored, so two names are shared out of the set's
  // three: 0.8 * 2/3 + 0.2. A track score of 0.5 gives no match at all. A tempo missing on one
  // side costs nothing, and neither do locators missing on both, whereas one of two locators gives
  // 0.05, hence 0.95.
  const Case cases[] = {
      {"two of three names",
       {"Kick", "Snare", "Audio"},
       120.0,
       {},
       summary("/a.als", {"kick", "snare", "Bass"}),
       0.8 * 2 / 3 + 0.2,
       2.0 / 3},
      {"half is too little", {"Kick", "Snare"}, 120.0, {}, summary("/a.als", {"Kick"}), std::nullopt},
      {"tempo within 0.01",
       {"Kick", "Snare"},
       120.0,
       {},
       summary("/a.als", {"Kick", "Snare"}, 120.005),
       1.0,
       1.0},
      {"other tempo", {"Kick", "Snare"}, 120.0, {}, summary("/a.als", {"Kick", "Snare"}, 121.0), 0.9, 1.0},
      {"no tempo on one side",
       {"Kick", "Snare"},
       std::nullopt,
       {},
       summary("/a.als", {"Kick", "Snare"}, 99.0),
       1.0,
       1.0},
      {"one of two locators",
       {"Kick", "Snare"},
       120.0,
       {"verse", "chorus"},
       summary("/a.als", {"Kick", "Snare"}, 120.0, {"Verse"}),
       0.95,
       1.0},
      {"locators only in the set",
       {"Kick", "Snare"},
       120.0,
       {},
       summary("/a.als", {"Kick", "Snare"}, 120.0, {"x"}),
       0.9,
       1.0},
      {"only default names in the set",
       {"Kick", "Snare"},
       120.0,
       {},
       summary("/a.als", {"Audio", "2-MIDI"}),
       std::nullopt},
      {"duplicates count each",
       {"Gtr", "Gtr", "Vox"},
       120.0,
       {},
       summary("/a.als", {"gtr", "vox"}),
       0.8 * 2 / 3 + 0.2,
       2.0 / 3},
  };
  for (const auto& c : cases) {
    auto matches = all_matches({&c.candidate}, c.status_tracks, c.status_tempo, c.status_locators);
    if (!c.score) {
      EXPECT_TRUE(matches.empty()) << c.what;
      continue;
    }
    // The assertion stops the test here, since matches[0] would not exist if the candidate had
    // been rejected.
    ASSERT_EQ(matches.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(matches[0].score, *c.score) << c.what;
    EXPECT_DOUBLE_EQ(matches[0].track_score, c.track_score) << c.what;
    // Compares addresses: the match must refer to the candidate itself, not to a copy with equal
    // contents.
    EXPECT_EQ(matches[0].summary, &c.candidate);
  }
}

TEST(LiveSetMatching, IsLazyKeepsTheCandidatesOrderAndSortsByScoreThenNewest) {
  // This set shares two of three names and has another tempo, so it scores about 0.63 against 1.0
  // for the two full matches. It is listed first and is newer than old.als, so wrong sorting would
  // show.
  auto weak = summary("/x/weak.als", {"Kick", "Snare", "Hat"}, 90.0, {}, 5);
  auto none = summary("/x/none.als", {"Pad"}, 120.0, {}, 9);
  auto old_full = summary("/x/old.als", {"Kick", "Snare"}, 120.0, {}, 1);
  auto new_full = summary("/x/new.als", {"Kick", "Snare"}, 120.0, {}, 7);
  std::vector<const LiveSetSummary*> candidates = {&weak, &none, &old_full, &new_full};
  auto matcher = match_live_sets(candidates, track_name_counts({"Kick", "Snare"}), 120.0, {});
  // Each call moves on to the next candidate that matches, in the order given. The set without a
  // common name is passed over, and after the last match the result is empty.
  EXPECT_EQ(matcher.next()->summary, &weak);
  EXPECT_EQ(matcher.next()->summary, &old_full);
  EXPECT_EQ(matcher.next()->summary, &new_full);
  EXPECT_FALSE(matcher.next());

  auto matches = all_matches(candidates, {"Kick", "Snare"}, 120.0, {});
  sort_live_set_matches(matches);
  ASSERT_EQ(matches.size(), 3u);
  // The two full matches tie at 1.0, so the later modification time, 7 against 1, decides. The
  // weak set stays last although its time is 5, because the score is compared before the time.
  EXPECT_EQ(matches[0].summary, &new_full);
  EXPECT_EQ(matches[1].summary, &old_full);
  EXPECT_EQ(matches[2].summary, &weak);
}

// A catalogue of real Live set files and the monitor's caches, as one monitor round sees them.
class LiveSetGuessing : public ::testing::Test {
 protected:
  // Writes the file and catalogues it under the same path. The modification time in the row is the
  // one passed in, not the file's own, so a test decides which set is newest.
  fs::path add(const std::string& relative, const test::LiveSetContent& content, int64_t modified) {
    fs::path path = fixture.dir / relative;
    test::write_live_set(path, content);
    upsert_session(fixture.db, test::session_row(path.string(), modified), 1);
    return path;
  }
  // The guess once every catalogued set has been read.
  LiveSetGuess settled(const AbletonStatus& status, std::chrono::steady_clock::time_point now = {}) {
    // The deadline runs on the real clock, while the now argument is the time the guess is told.
    // The same now is passed on every round, so waiting for the reader does not age the cached
    // answer.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
      auto guess = identify_live_set(status, fixture.db, cache, sets, reader, now);
      // After 30 seconds the incomplete guess is returned as it is, so a stuck reader makes the
      // caller's checks fail instead of hanging the test.
      if (guess.complete || std::chrono::steady_clock::now() > deadline) return guess;
      std::this_thread::sleep_for(10ms);
    }
  }
  void TearDown() override {
    // The reader's thread works on this test's files; it ends before they go.
    while (!reader.idle()) std::this_thread::sleep_for(5ms);
  }

  // These objects carry over from one guess to the next: the cache holds the last answer, sets
  // holds the summaries read so far, and the reader loads files on its own thread. The reader is
  // declared last and is therefore destroyed first.
  test::CatalogueFixture fixture;
  LiveMatchCache cache;
  LiveSetSummaries sets;
  LiveSetReader reader;
};

// Builds the state Live would report. Tests that compare signatures vary one part of it at a time:
// the tracks, the tempo or the locators.
AbletonStatus status_with(std::vector<std::string> tracks, std::optional<double> tempo = 120.0,
                          std::vector<std::string> locators = {}) {
  AbletonStatus status{.bridge = "1", .time = 1, .tempo = tempo, .tracks = std::move(tracks)};
  for (auto& name : locators) status.locators.push_back({std::move(name), 0.0});
  return status;
}

TEST_F(LiveSetGuessing, ChoosesTheBestSetAndIsSureOnlyWhenNothingElseComesClose) {
  std::vector<std::string> twenty;
  // Gives "Track A" to "Track T", none of which counts as a default name, so all twenty enter the
  // track score.
  for (int i = 0; i < 20; ++i) twenty.push_back("Track " + std::string(1, static_cast<char>('A' + i)));
  auto first_n = [&](size_t n) { return std::vector<std::string>(twenty.begin(), twenty.begin() + n); };
  // Takes the names by value, so extending the copy leaves the shared list of twenty unchanged.
  auto plus = [](std::vector<std::string> names, std::vector<std::string> more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
  };

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, test::LiveSetContent>> sets;  // newest last
    AbletonStatus status;
    std::optional<std::string> path;
    // Being sure takes more than being the best match: the track score must be high enough, the
    // tempo must fit, and no set in another folder may score nearly as well.
    bool confident;
  };
  const std::vector<std::string> song = {"Kick", "Snare", "Bass", "Lead"};
  // Two versions tie at 1.0, but they share a folder, so the newer one is a sure answer. The copy
  // in another folder scores 0.9 because of its tempo, and that gap of 0.1 is too small to be
  // sure. The track scores 17/20 = 0.85 and 21/25 = 0.84 lie on either side of the limit. A set
  // with all the tracks but another tempo is still named, though not with confidence. The first
  // case has only one name left once the default names are dropped, which is too few to guess
  // from.
  const Case cases[] = {
      {"one name is not enough",
       {{"a/Song.als", {{"Kick"}}}},
       status_with({"Kick", "Audio", "2-MIDI"}),
       {},
       false},
      {"versions in one folder",
       {{"a/Song_v001.als", {song}}, {"a/Song_v002.als", {song}}},
       status_with(song),
       "a/Song_v002.als",
       true},
      {"a close match in another folder",
       {{"a/Song.als", {song}}, {"b/Copy.als", {song, 140.0}}},
       status_with(song),
       "a/Song.als",
       false},
      {"another folder far behind",
       {{"a/Song.als", {song}}, {"b/Other.als", {{"Kick", "Snare", "Bass", "Pad", "Fx"}, 90.0}}},
       status_with(song),
       "a/Song.als",
       true},
      {"track score 0.85", {{"a/Big.als", {first_n(17)}}}, status_with(first_n(20)), "a/Big.als", true},
      {"track score 0.84",
       {{"a/Big.als", {plus(first_n(20), {"U"})}}},
       status_with(plus(first_n(20), {"U", "V", "W", "X", "Y"})),
       "a/Big.als",
       false},
      {"other tempo", {{"a/Song.als", {song, 100.0}}}, status_with(song), "a/Song.als", false},
      {"no set matches", {{"a/Song.als", {{"Pad", "Strings"}}}}, status_with(song), {}, false},
  };
  // The time keeps rising across the cases. Paths such as a/Song.als are written again with other
  // contents while sets still holds earlier summaries, so each version gets a time of its own.
  int64_t modified = 1000;
  for (const auto& c : cases) {
    fixture.db.execute_batch("DELETE FROM sessions");
    // Several cases ask with the same status at the same now, so the answer of the previous case
    // would be reused if the cache were kept.
    cache = {};
    for (const auto& [relative, content] : c.sets) add(relative, content, ++modified);
    auto guess = settled(c.status);
    // Checked first, because an incomplete guess is never confident and would make the comparisons
    // below misleading.
    ASSERT_TRUE(guess.complete) << c.what;
    std::optional<std::string> expected;
    if (c.path) expected = (fixture.dir / *c.path).string();
    EXPECT_EQ(guess.path, expected) << c.what;
    EXPECT_EQ(guess.confident, c.confident) << c.what;
  }
}

TEST_F(LiveSetGuessing, ReusesItsAnswerForFiftyNineSecondsWhileLiveStaysTheSame) {
  std::vector<std::string> song = {"Kick", "Snare", "Bass"};
  fs::path first = add("a/One.als", {song}, 10);
  auto status = status_with(song, 120.0, {"Verse"});
  // The test supplies the time itself, so a minute can pass without any waiting.
  auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(settled(status, start).path, first.string());

  // A newer set with the same tracks appears; the cached answer stands for 59 whole seconds.
  fs::path second = add("b/Two.als", {song, 120.0, {"Verse"}}, 20);
  // At 59.999 seconds the answer is still reused, although the newer set would fit better: it also
  // has the locator "Verse". At 60 seconds the question is asked again and the new set wins.
  EXPECT_EQ(identify_live_set(status, fixture.db, cache, sets, reader, start + 59s + 999ms).path,
            first.string());
  EXPECT_EQ(settled(status, start + 60s).path, second.string());

  // A renamed locator is a new question at once.
  cache = {};
  EXPECT_EQ(settled(status, start).path, second.string());
  auto renamed = status_with(song, 120.0, {"Chorus"});
  // Only one second has passed, so the cached answer would still be valid by age. The changed
  // signature alone forces a new matching.
  auto guess = settled(renamed, start + 1s);
  EXPECT_EQ(guess.path, second.string());
  // The path is the same as before, so it cannot show that the question was asked again. The
  // stored signature can.
  EXPECT_EQ(cache.signature, live_status_signature(renamed));
  // Where one name ends and the next begins is part of the signature; names simply joined together
  // would make these two lists equal.
  EXPECT_NE(live_status_signature(status_with({"a", "b"})), live_status_signature(status_with({"ab"})));
  EXPECT_NE(live_status_signature(status_with(song, 120.0)),
            live_status_signature(status_with(song, std::nullopt)));
}

TEST_F(LiveSetGuessing, AnUnreadableSetIsLeftOutUntilItCanBeRead) {
  std::vector<std::string> song = {"Kick", "Snare", "Bass"};
  fs::path good = add("a/Good.als", {song}, 10);
  fs::path broken = fixture.dir / "b" / "Broken.als";
  test::write_file(broken, "not a live set");
  // The broken file gets the later time, 20, so it would win a tie if it could be read.
  upsert_session(fixture.db, test::session_row(broken.string(), 20), 1);

  auto status = status_with(song);
  // A file that fails to read must not keep the guess incomplete for good. The good set is then
  // the only candidate, so the answer is sure.
  auto guess = settled(status);
  EXPECT_EQ(guess.path, good.string());
  EXPECT_TRUE(guess.confident);
  EXPECT_FALSE(sets.contains(broken.string()));

  // Once it reads, the next matching sees it: now two sets in two folders tie.
  test::write_live_set(broken, {song});
  while (!reader.idle()) std::this_thread::sleep_for(5ms);
  // The status and the time are unchanged, so without this reset the earlier answer would come
  // straight from the cache and the repaired file would not be looked at.
  cache = {};
  // The result is dropped on purpose. The call only gives the reader a reason to try the file
  // again, and the next guess can use the summary once the reader is idle.
  identify_live_set(status, fixture.db, cache, sets, reader, {});
  while (!reader.idle()) std::this_thread::sleep_for(5ms);
  cache = {};
  guess = settled(status);
  // Both sets now score 1.0, so the newer one is chosen. It lies in another folder than its equal,
  // which takes the confidence away.
  EXPECT_EQ(guess.path, broken.string());
  EXPECT_FALSE(guess.confident);
}

TEST_F(LiveSetGuessing, WhileSetsAreStillBeingReadTheGuessIsNeverSureNorKept) {
  std::vector<std::string> song = {"Kick", "Snare", "Bass"};
  fs::path path = add("a/Song.als", {song}, 10);
  auto status = status_with(song);
  // Nothing has been read yet, so this first call returns at once without a path and leaves the
  // reading to the reader's thread.
  auto first = identify_live_set(status, fixture.db, cache, sets, reader, {});
  EXPECT_FALSE(first.complete);
  EXPECT_FALSE(first.confident);
  EXPECT_FALSE(first.path);
  // An unfinished answer must not enter the cache. If it did, the next call with the same status
  // would repeat the empty guess instead of using the set that has been read since.
  EXPECT_FALSE(cache.signature);
  auto guess = settled(status);
  EXPECT_EQ(guess.path, path.string());
  EXPECT_TRUE(guess.confident);
}

}  // namespace
}  // namespace vellora
