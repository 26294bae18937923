// Live actions in Pro Tools, its bounce and its open, against the stand-in scripting server playing
// a session: every action against every way Pro Tools can misbehave, judged by what the stand-in
// holds afterwards and by the disk, never by the answer alone.
#include "app/live/protools_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "app/app_state.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "app/live/open_session.h"
#include "app/protools/client.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/connect/protools/protools_protocol.h"
#include "core/library/notes.h"
#include "support/fake_ptsl_server.h"
#include "support/message_of.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::answer;
using test::FakeBehaviour;
using test::FakePtslServer;
using test::FakeSession;
using test::message_of;

// A call Pro Tools never answers ends at this wait in these tests.
constexpr auto kCallWait = 400ms;

struct Fixture {
  Fixture()
      : state(dir / "data", open_catalogue(dir / "data" / "index.sqlite"), server.address()), app(state) {
    auto client = state.ptsl.lock();
    client->timings.poll_interval = 5ms;
    client->timings.call_timeout = kCallWait;
    test::write_file(song, "the song");
    test::write_file(other, "another song");
    test::write_file(kick, "RIFF");
    state.live->running = {"pro-tools"};
  }
  LiveActionResult act(const std::string& action, const LiveActionArgs& args = {}) {
    return protools_action(app, path_text(song), action, args);
  }
  std::vector<Note> notes(const fs::path& path) { return notes_for_sessions(state.db, {path_text(path)}); }
  FakePtslServer server;
  test::TempDir dir;
  AppState state;
  test::RecordingApp app;
  fs::path song = dir / "Harbour" / "Sessions" / "Harbour.ptx";
  fs::path other = dir / "Lantern" / "Sessions" / "Lantern.ptx";
  fs::path kick = dir / "Harbour" / "Media" / "Kick.wav";
};

// The files of a folder tree, for telling that nothing was written.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.push_back(path_text(entry.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

enum class Way { does_it, claims_only, hangs, dies, garbage, switched };

const char* name_of(Way way) {
  switch (way) {
    case Way::does_it:
      return "does it";
    case Way::claims_only:
      return "claims only";
    case Way::hangs:
      return "hangs";
    case Way::dies:
      return "dies";
    case Way::garbage:
      return "garbage";
    case Way::switched:
      return "switched";
  }
  return "";
}

// Sets the stand-in up to misbehave so on the next request that changes something.
void arrange(Fixture& f, Way way) {
  f.server.play(FakeSession{path_text(f.song), {"Intro"}, {"Vox"}});
  switch (way) {
    case Way::does_it:
    case Way::switched:
      f.server.behave(FakeBehaviour::does_it);
      break;
    case Way::claims_only:
      f.server.behave(FakeBehaviour::claims_only);
      break;
    case Way::hangs:
      f.server.behave(FakeBehaviour::hangs);
      break;
    case Way::dies:
      f.server.behave(FakeBehaviour::dies);
      break;
    case Way::garbage:
      f.server.behave(FakeBehaviour::garbage);
      break;
  }
  // The producer switched to another song in Pro Tools a moment before the click.
  if (way == Way::switched) f.server.switch_to(path_text(f.other));
}

TEST(ProToolsActions, EveryActionAgainstEveryWayProToolsMisbehaves) {
  const std::vector<Way> ways = {Way::does_it, Way::claims_only, Way::hangs,
                                 Way::dies,    Way::garbage,     Way::switched};
  const std::string refused_switch = "Pro Tools has Lantern open now, not Harbour.";
  for (Way way : ways) {
    SCOPED_TRACE(name_of(way));
    Fixture f;
    arrange(f, way);
    const auto lantern_files = files_under(f.dir / "Lantern");
    // What a failure of the wire says, per way; none where the action answers.
    auto wire_failure = [&]() -> std::optional<std::string> {
      if (way == Way::hangs) return std::string(kProToolsMayStillDoIt);
      if (way == Way::dies) return std::string(kProToolsClosedConnection);
      return std::nullopt;
    };
    // Runs one action and checks the whole answer against what the stand-in did; every wait
    // ends within a few call waits.
    auto run = [&](const std::string& action, const LiveActionArgs& args,
                   const std::function<bool()>& happened, const std::string& confirmed) {
      SCOPED_TRACE(action);
      auto start = std::chrono::steady_clock::now();
      std::optional<LiveActionResult> result;
      std::string failed = message_of([&] { result = f.act(action, args); });
      EXPECT_LT(std::chrono::steady_clock::now() - start, 4 * kCallWait + 2s);
      if (way == Way::switched) {
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->message, refused_switch);
      } else if (auto expected = wire_failure()) {
        EXPECT_EQ(failed, *expected);
      } else if (way == Way::does_it) {
        ASSERT_TRUE(result) << failed;
        EXPECT_TRUE(result->ok) << result->message;
        EXPECT_EQ(result->message, confirmed);
      } else {
        // Pro Tools said it finished and did nothing: no answer may say it happened.
        ASSERT_TRUE(result) << failed;
        EXPECT_FALSE(result->ok) << result->message;
      }
      EXPECT_EQ(happened(), way == Way::does_it);
      // Whatever happened, nothing was written into the other song's folder.
      EXPECT_EQ(files_under(f.dir / "Lantern"), lantern_files);
    };

    FileStamp before = file_stamp(f.song);
    run(
        "save", {}, [&] { return written_since(before, f.song); }, "Saved");

    const fs::path version = f.song.parent_path() / "Harbour_v001.ptx";
    run(
        "save_version", {{"note", "louder vocal"}}, [&] { return fs::exists(version); }, "Saved v001");
    // The note and the catalogue follow the version only when it is there.
    EXPECT_EQ(f.notes(version).size(), way == Way::does_it ? 1u : 0u);
    EXPECT_EQ(get_session(f.state.db, path_text(version)).has_value(), way == Way::does_it);
    // Pro Tools has the new version open once it saved it; the next actions mean that one.
    if (way == Way::does_it) f.song = version;

    auto named = [&](const std::string& name) {
      auto held = f.server.session().memory_locations;
      return std::count(held.begin(), held.end(), name) == 1;
    };
    run(
        "add_marker", {{"name", "Chorus"}}, [&] { return named("Chorus"); }, "Memory location added");

    run(
        "insert_media", {{"path", path_text(f.kick)}}, [&] { return f.server.session().tracks.size() == 2; },
        "Imported to a new track");
  }
}

TEST(ProToolsActions, AnActionChecksTheOpenSessionInTheSameHoldAndSendsNothingOnAMismatch) {
  Fixture f;
  f.server.play(FakeSession{path_text(f.other), {}, {}});
  auto result = f.act("save_version", {{"note", "n"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Pro Tools has Lantern open now, not Harbour.");
  // Asked which session is open, and nothing else.
  EXPECT_EQ(f.server.commands(), (std::vector<int32_t>{70, 43, 42}));

  // Two sessions of one name in two folders are told apart by their folders.
  const fs::path twin = f.dir / "Elsewhere" / "Harbour.ptx";
  test::write_file(twin, "");
  f.server.switch_to(path_text(twin));
  EXPECT_EQ(f.act("save").message,
            "Pro Tools has " + path_text(twin) + " open now, not " + path_text(f.song) + ".");

  // No session open at all.
  f.server.switch_to("");
  EXPECT_EQ(f.act("add_marker").message, "Pro Tools has no project open now, not Harbour.");

  // The version's name comes from the session meant, never from a session seen earlier.
  f.server.switch_to(path_text(f.song));
  auto saved = f.act("save_version", {{"note", "  louder vocal \n"}});
  EXPECT_TRUE(saved.ok) << saved.message;
  EXPECT_EQ(saved.path, path_text(f.song.parent_path() / "Harbour_v001.ptx"));
  auto requests = f.server.requests();
  EXPECT_EQ(json::parse(requests.back().body),
            json({{"session_name", "Harbour_v001"}, {"session_location", path_text(f.song.parent_path())}}));
  ASSERT_EQ(f.notes(*saved.path).size(), 1u);
  EXPECT_EQ(f.notes(*saved.path)[0].body, "louder vocal");
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"index-changed"});

  EXPECT_EQ(message_of([&] { f.act("render"); }), "Unknown action render");
  EXPECT_EQ(f.act("ping").message, "Pro Tools answered");
}

TEST(ProToolsActions, AMarkerWithoutAListToReadBackSaysOnlyThatItWasSent) {
  Fixture f;
  f.server.play(FakeSession{path_text(f.song), {}, {}});
  f.server.script(protools::command::memory_locations,
                  {answer(4, "", R"({"errors":[{"command_error_message":"Unknown command"}]})")});
  auto result = f.act("add_marker", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Sent to Pro Tools; it couldn't list its memory locations to confirm it");
  EXPECT_EQ(f.server.session().memory_locations, std::vector<std::string>{"Note"});
  // An empty name is sent as it stands.
  f.server.script(protools::command::memory_locations, {});
  result = f.act("add_marker", {{"name", ""}});
  EXPECT_EQ(result.message, "Memory location added");
  EXPECT_EQ(f.server.session().memory_locations, (std::vector<std::string>{"Note", ""}));
}

TEST(ProToolsActions, TheBounceIsOfTheSessionOpenNowAndOnlyInsideTheProject) {
  struct Case {
    Way way;
    std::string failure;
  };
  for (const auto& c : std::vector<Case>{
           {Way::does_it, ""},
           {Way::claims_only, "Pro Tools said it finished, but {file} isn't there."},
           {Way::garbage, "Pro Tools said it finished, but {file} isn't there."},
           {Way::hangs, kProToolsMayStillDoIt},
           {Way::dies, kProToolsClosedConnection},
           {Way::switched, "Pro Tools has Lantern open now, not Harbour."},
       }) {
    SCOPED_TRACE(name_of(c.way));
    Fixture f;
    arrange(f, c.way);
    f.server.script(protools::command::mix_sources, {answer(3, R"({"source_list":["Main"]})")});
    const fs::path bounces = f.dir / "Harbour" / "Bounces";
    const fs::path file = bounces / "Harbour mix 2026-12-18.wav";
    std::string bounced;
    std::string failed = message_of(
        [&] { bounced = protools_bounce_mix(f.state, f.dir / "Harbour", f.song, bounces, "2026-12-18"); });
    std::string expected = c.failure;
    if (auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, path_text(file));
    EXPECT_EQ(failed, c.way == Way::does_it ? "" : expected);
    EXPECT_EQ(fs::exists(file), c.way == Way::does_it);
    if (c.way == Way::does_it) {
      EXPECT_EQ(bounced, path_text(file));
    }
    EXPECT_FALSE(fs::exists(f.dir / "Lantern" / "Bounces"));
  }
}

TEST(ProToolsActions, OpeningIsConfirmedByTheSessionProToolsHasOpen) {
  struct Case {
    Way way;
    std::string said;
  };
  for (const auto& c : std::vector<Case>{
           {Way::does_it, kOpenedInProTools},
           // Pro Tools took it and holds it: the desktop's opener isn't handed the file too.
           {Way::hangs, kOpeningInProTools},
           {Way::claims_only, "Pro Tools has Harbour open now, not Lantern."},
           {Way::garbage, "Pro Tools has Harbour open now, not Lantern."},
       }) {
    SCOPED_TRACE(name_of(c.way));
    Fixture f;
    arrange(f, c.way);
    std::string said;
    std::string failed = message_of([&] { said = open_session(f.state, path_text(f.other)); });
    EXPECT_EQ(said.empty() ? failed : said, c.said);
    EXPECT_EQ(f.server.session().open, path_text(c.way == Way::does_it ? f.other : f.song));
  }
  // A Pro Tools that dropped the request didn't take it: the caller may hand the file on.
  Fixture f;
  arrange(f, Way::dies);
  EXPECT_EQ(open_in_protools(f.state, path_text(f.other)), ProToolsOpen::not_taken);
}

}  // namespace
}  // namespace vellora
