// New sessions made by the DAWs themselves, in the process with the live state set by the
// test: Pro Tools through a fake scripting server, Resolve and Audacity when nothing listens.
// And how the application to launch is chosen among installed versions.
#include "app/commands/new_session.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/live/connections.h"
#include "app/live/live_state.h"
#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/sessions.h"
#include "core/connect/audacity/audacity_pipe.h"
#include "core/records/project_templates.h"
#include "core/templates/create_project.h"
#include "platform/launch_app.h"
#include "support/fake_ptsl_server.h"
#include "support/recording_app.h"
#include "support/resolve_fake.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The surroundings for a test: a temporary library, an AppState over it and an app that records
// its events. The members are built in the order they are declared, so the directory is there
// before the state opens its catalogue in it, and it goes last, after the state has let go of the
// files. Reordering the members would break both ends.
struct Fixture {
  // The defaults, 22050 Hz and 20 bits, are there for the Pro Tools test, which expects neither of
  // them in the request that is sent.
  explicit Fixture(const std::string& address, std::optional<uint32_t> rate = 22050,
                   std::optional<uint16_t> bits = 20)
      : state(dir.path(), open_catalogue(dir / "index.sqlite"), address), app(state) {
    state.ptsl.lock()->timings.poll_interval = 5ms;
    CreateProjectInput input;
    input.root = dir / "Library";
    input.template_id = "music-album";
    input.client = "Nova";
    input.name = "Blue";
    // The one unit, Rain, is what becomes the folder "01 Rain" that the requests and expected
    // paths below rely on.
    input.units = {"Rain"};
    input.sample_rate = rate;
    input.bit_depth = bits;
    // Held to the end of the constructor, as creating the project writes to the shared database;
    // it is free again before a test calls new_session.
    std::lock_guard lock(state.db_mutex);
    created = create_project(state.db, load_templates(state.templates_dir), input);
  }
  // Sets both values under one lock, so nobody sees the running DAWs without their session.
  // Leaving out protools clears a state set earlier.
  void running(std::vector<std::string> keys, std::optional<ProToolsState> protools = std::nullopt) {
    std::lock_guard lock(state.live_mutex);
    state.live->running = std::move(keys);
    state.live->protools = std::move(protools);
  }
  // The unit is named by its numbered folder, not by the plain name "Rain". Options such as open
  // keep their defaults unless a test changes them.
  NewSessionRequest request(Daw daw) {
    NewSessionRequest r;
    r.project_id = created.id;
    r.unit_folder = "01 Rain";
    r.daw = daw;
    return r;
  }
  // Really runs new_session, so it also leaves its commands with the fake servers. Only Error is
  // turned into text; another exception escapes and fails the test. The text for success matches
  // no expected message, so an unexpected success shows up in the comparison.
  std::string failure(Daw daw) {
    try {
      new_session(app, request(daw));
    } catch (const Error& e) {
      return e.what();
    }
    return "(no failure)";
  }
  test::TempDir dir;
  AppState state;
  test::RecordingApp app;
  CreatedProject created;
};

TEST(NewSession, ProToolsCreatesTheSessionWhenASessionIsOpen) {
  test::FakePtslServer server;
  Fixture f(server.address());
  fs::path folder = f.created.path / "Sessions" / "01 Rain";
  f.running({"pro-tools"}, ProToolsState{"Other", "/elsewhere/Other.ptx", false, false, 48000});
  NewSessionRequest r = f.request(Daw::pro_tools);
  // Opening is turned off, yet the answer below still says opened is true: a session that Pro
  // Tools creates is open there already.
  r.open = false;
  NewSessionResult made = new_session(f.app, r);
  // Compared as dumped text from an order-keeping object, so the order of the keys is checked as
  // well as their values.
  EXPECT_EQ(new_session_json(made).dump(),
            nlohmann::ordered_json({{"path", (folder / "Rain_v001" / "Rain_v001.ptx").string()},
                                    {"how", "pro-tools"},
                                    {"message", "Created in Pro Tools"},
                                    {"folder", folder.string()},
                                    {"opened", true}})
                .dump());
  auto requests = server.requests();
  // Stops the test when the count is wrong, since requests[1] is read next and would be out of
  // range.
  ASSERT_EQ(server.commands(), (std::vector<int32_t>{70, 0}));
  // Rates and depths Pro Tools has no setting for fall back to 48 kHz and 24 bits.
  EXPECT_EQ(requests[1].body,
            R"({"bit_depth":"Bit24","create_from_template":false,"file_type":"FT_WAVE",)"
            R"("input_output_settings":"IO_Last","is_cloud_project":false,"is_interleaved":true,)"
            R"("sample_rate":"SR_48000","session_location":")" +
                folder.string() + R"(","session_name":"Rain_v001"})");
  EXPECT_EQ(f.app.events(), std::vector<std::string>{"index-changed"});

  // From here command 0 is answered with an error. A second call with the same project must then
  // fail instead of reporting a session.
  server.script(0, {test::answer(4, "", R"({"errors":[{"command_error_message":"Disk full"}]})")});
  // rfind from position 0 can match only at the very start, so this tests the prefix and leaves
  // the rest of the message open. "(no failure)" would give npos and fail.
  EXPECT_EQ(f.failure(Daw::pro_tools).rfind("Pro Tools: ", 0), 0u);
}

// A DAW that says it made the session when nothing reached the folder: the answer says so,
// and nothing is catalogued or announced.
TEST(NewSession, ADawIsBelievedOnlyWhenTheSessionFileIsThere) {
  // The Resolve helper below runs under Python, so the test can't go on without it.
  ASSERT_TRUE(test::installed({"python3"}));
  test::FakePtslServer server;
  server.write_files(false);
  Fixture f(server.address());
  fs::path folder = f.created.path / "Sessions" / "01 Rain";
  f.running({"pro-tools", "resolve"}, ProToolsState{"Other", "/elsewhere/Other.ptx", false, false, 48000});
  fs::path ptx = folder / "Rain_v001" / "Rain_v001.ptx";
  EXPECT_EQ(f.failure(Daw::pro_tools), "Pro Tools said it finished, but " + ptx.string() + " isn't there.");
  // Both commands went out, so the failure comes from looking for the file afterwards and not from
  // a refusal beforehand.
  EXPECT_EQ(server.commands(), (std::vector<int32_t>{70, 0}));

  test::FakeResolve resolve(f.dir / "api");
  resolve.set({{"projects", {"Film"}}, {"export_writes", false}});
  // The helper is put in place by hand, talking to the fake, so new_session finds Resolve
  // connected.
  f.state.connections->resolve.resolve_helper.emplace(
      resolve::start_resolve_helper(f.dir.path(), "/usr/bin/python3", resolve.scripting()));
  // Resolve's file lies directly in the unit folder, while the Pro Tools one above has a folder of
  // its own, Rain_v001.
  fs::path drp = folder / "Rain_v001.drp";
  EXPECT_EQ(f.failure(Daw::resolve), "Resolve said it finished, but " + drp.string() + " isn't there.");
  // The export was asked for once: a missing file doesn't lead to another try.
  EXPECT_EQ(resolve.calls_of("ExportProject").size(), 1u);

  EXPECT_TRUE(f.app.events().empty());
  std::lock_guard lock(f.state.db_mutex);
  EXPECT_FALSE(get_session(f.state.db, ptx.string()));
  EXPECT_FALSE(get_session(f.state.db, drp.string()));
}

TEST(NewSession, DawsThatRunWithoutAConnectionSayHowToConnect) {
  // No fake server is started here and no Resolve helper is set, so the DAWs count as running but
  // can't be reached.
  Fixture f("127.0.0.1:1");
  f.running({"audacity", "resolve"});
  EXPECT_EQ(f.failure(Daw::resolve),
            "Resolve isn't connected (Resolve Studio, with external scripting set to Local)");
  try {
    // Tries the real pipe of this machine and closes it at once. If it opens, the expected message
    // can't appear, so the rest is skipped; the Resolve check has run by then.
    audacity::open_audacity_pipe().reset();
    GTEST_SKIP() << "an Audacity of this user is listening on its scripting pipe";
  } catch (const Error&) {
    // Nobody listens: the answer below is the one a user without the module gets.
  }
  EXPECT_EQ(f.failure(Daw::audacity),
            "Turn on mod-script-pipe in Audacity › Preferences › Modules so Vellora can create projects");
}

TEST(NewSession, TheNewestInstalledVersionIsLaunched) {
  auto app = [](std::string name) { return InstalledApplication{name + ".desktop", name, "/a/" + name}; };
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string_view> prefixes;
    std::optional<std::string> chosen;
  };
  // Numbers in names count as numbers: 12 beats 11 and 9, and 8.10 beats 8.9, where plain text
  // order would pick the 9s. With two prefixes the matches compete together, so Mixbus 10 wins
  // although Ardour is listed first. No match gives no application.
  for (const auto& c : std::vector<Case>{
           {{"Ableton Live 9 Suite", "Ableton Live 12 Suite", "Ableton Live 11 Lite"},
            {"Ableton Live"},
            "Ableton Live 12 Suite"},
           {{"Ardour 8.9", "Ardour 8.10", "Mixbus 10"}, {"Ardour", "Mixbus"}, "Mixbus 10"},
           {{"Ardour 8.9", "Ardour 8.10"}, {"Ardour"}, "Ardour 8.10"},
           {{"REAPER", "reaper64"}, {"REAPER"}, "REAPER"},
           {{"Audacity"}, {"REAPER"}, std::nullopt},
       }) {
    std::vector<InstalledApplication> apps;
    for (const auto& n : c.names) apps.push_back(app(n));
    auto chosen = choose_application(apps, c.prefixes);
    EXPECT_EQ(chosen ? std::optional(chosen->name) : std::nullopt, c.chosen) << c.names.front();
  }
  // The sign tells which comes first. "v010" against "v9" compares 10 with 9 and gives 1; leading
  // zeros don't count, so "v010" equals "v10"; a text that is the start of the other, "a" before
  // "a1", is the smaller.
  for (const auto& [a, b, order] :
       std::vector<std::tuple<std::string, std::string, int>>{{"Live 9", "Live 12", -1},
                                                              {"v010", "v9", 1},
                                                              {"v010", "v10", 0},
                                                              {"8.10", "8.9", 1},
                                                              {"a", "a1", -1}}) {
    EXPECT_EQ(compare_with_numbers(a, b), order) << a << " " << b;
  }
}

}  // namespace
}  // namespace vellora
