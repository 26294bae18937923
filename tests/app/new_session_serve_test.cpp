// New sessions and starting DAWs through serve mode. The DAWs are desktop entries in the test's
// own application folder whose program writes its arguments and environment to a marker file,
// so every launch can be checked without a DAW installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/reaper_stub.h"
#include "support/serve_harness.h"
#include "support/tools.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A home folder with fake DAWs installed, and a program serving it.
struct FakeDaws {
  // `opener_takes_files` false: the desktop's opener finds no application for any file.
  explicit FakeDaws(bool opener_takes_files = true) {
    fs::path apps = home / ".local" / "share" / "applications";
    markers = home.path() / "markers";
    fs::create_directories(markers);
    fs::path program = home.path() / "record-launch";
    write_file(program, "#!/bin/sh\n{ printf 'arg=%s\\n' \"$@\"; env; } > \"" + markers.string() + "/$1\"\n");
    fs::permissions(program, fs::perms::owner_all);
    auto entry = [&](const fs::path& file, const std::string& name, const std::string& marker) {
      write_file(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program.string() +
                           " " + marker + " %f\n");
    };
    // Of two versions the one numbered higher is launched, though it sorts first as text.
    entry(apps / "reaper-9.desktop", "REAPER 9", "reaper9");
    entry(apps / "reaper-10.desktop", "REAPER 10", "reaper10");
    entry(apps / "vendor" / "bitwig.desktop", "Bitwig Studio 5", "bitwig");
    // A system folder of the test's own, so nothing installed on the machine is started, and a
    // stand-in for the desktop's opener that records what it is handed.
    fs::create_directories(home / "system" / "applications");
    // The same id in the system's folder: the user's own entry is the one launched.
    entry(home / "system" / "applications" / "reaper-10.desktop", "REAPER 10", "system-reaper10");
    write_file(home / "bin" / "xdg-open",
               opener_takes_files
                   ? "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.out\" && mv \"$0.out\" \"" + markers.string() +
                         "/xdg-open\"\n"
                   : "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ServeOptions options;
    options.home = home.path();
    options.env = {{"XDG_DATA_DIRS", (home / "system").string()},
                   {"PATH", (home / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                   {"PYTHONPATH", "/py"},
                   {"PYTHONHOME", "/py"},
                   {"RESOLVE_SCRIPT_API", "/resolve"},
                   {"LD_LIBRARY_PATH", "/nowhere"},
                   {"KEPT_FOR_THE_DAW", "yes"}};
    app = std::make_unique<ServeProcess>(options);
  }

  // What the fake DAW `marker` was started with; empty until it ran.
  std::string launched(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(markers / marker)) {
        std::string text = read_file(markers / marker);
        if (text.find("KEPT_FOR_THE_DAW") != std::string::npos) return text;
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // What the desktop's opener was handed, once it ran (it writes its marker in one rename).
  std::string launched_file(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(markers / marker))
      std::this_thread::sleep_for(50ms);
    return fs::exists(markers / marker) ? read_file(markers / marker) : std::string();
  }

  // A project made from the album template with the given units; its folder.
  bool library_added = false;
  fs::path project(const std::vector<std::string>& units, std::string& id) {
    // Projects are made only inside a library folder the user added.
    if (!library_added) {
      fs::create_directories(home / "Library");
      EXPECT_EQ(app->invoke("add_root", {{"path", (home / "Library").string()}, {"kind", "library"}}).status,
                200);
      library_added = true;
    }
    json input = {{"root", (home / "Library").string()},
                  {"templateId", "music-album"},
                  {"client", "Nova"},
                  {"name", "Blue"},
                  {"units", units},
                  {"sampleRate", 44100}};
    auto made = app->invoke("create_project", {{"input", input}});
    EXPECT_EQ(made.status, 200) << made.body;
    id = made.json()["id"];
    return fs::path(made.json()["path"].get<std::string>());
  }

  TempDir home;
  fs::path markers;
  std::unique_ptr<ServeProcess> app;
};

TEST(NewSessionServe, LaunchDawStartsTheNewestInstalledVersionInACleanEnvironment) {
  FakeDaws daws;
  auto r = daws.app->invoke("launch_daw", {{"daw", "reaper"}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string seen = daws.launched("reaper10");
  ASSERT_FALSE(seen.empty()) << daws.app->stderr_text();
  EXPECT_NE(seen.find("arg=reaper10\n"), std::string::npos) << seen;
  // No file: the field code gives no argument.
  EXPECT_EQ(seen.find("arg=/"), std::string::npos) << seen;
  for (const char* gone : {"PYTHONPATH=", "PYTHONHOME=", "RESOLVE_SCRIPT_API=", "LD_LIBRARY_PATH="})
    EXPECT_EQ(seen.find(std::string("\n") + gone), std::string::npos) << gone;
  EXPECT_FALSE(fs::exists(daws.markers / "reaper9"));
  EXPECT_FALSE(fs::exists(daws.markers / "system-reaper10"));

  for (const auto& [daw, message] : std::vector<std::pair<std::string, std::string>>{
           {"protools", "Unknown DAW"},
           {"garageband",
            "No desktop entry for GarageBand was found on this computer, so Vellora can't start it. Install "
            "GarageBand, or add a desktop entry for it to ~/.local/share/applications."}}) {
    auto refused = daws.app->invoke("launch_daw", {{"daw", daw}});
    EXPECT_EQ(refused.status, 400) << daw;
    EXPECT_EQ(refused.json(), message) << daw;
  }
}

TEST(NewSessionServe, FirstSessionsOfUnitsFromEveryWayOfMakingThem) {
  FakeDaws daws;
  std::string id;
  fs::path project = daws.project({"Intro / Outro", "Rain", "Dust", "Sand"}, id);
  fs::path sessions = project / "Sessions";
  auto events = daws.app->events();
  auto make = [&](const std::string& unit, const std::string& daw, json templ = nullptr) {
    return daws.app->invoke(
        "new_session",
        {{"projectId", id}, {"unitFolder", unit}, {"daw", daw}, {"template", templ}, {"open", true}});
  };

  // A generated REAPER project, named after the unit, opened in the newest REAPER.
  auto generated = make("01 Intro - Outro", "reaper");
  ASSERT_EQ(generated.status, 200) << generated.body;
  fs::path first = sessions / "01 Intro - Outro" / "Intro - Outro_v001.rpp";
  EXPECT_EQ(generated.body, json({{"path", first.string()},
                                  {"how", "generated"},
                                  {"message", "New REAPER session"},
                                  {"folder", (sessions / "01 Intro - Outro").string()},
                                  {"opened", true}})
                                .dump());
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_NE(daws.launched("reaper10").find("arg=" + first.string() + "\n"), std::string::npos);
  EXPECT_TRUE(events->wait_for("index-changed"));
  auto detail = daws.app->invoke("get_project", {{"id", id}}).json();
  ASSERT_EQ(detail["units"][0]["sessions"].size(), 1u) << detail.dump();
  EXPECT_EQ(detail["units"][0]["sessions"][0]["latest"]["path"], first.string());

  // A template given by path is copied, whichever DAW it is for.
  fs::path templ = daws.home / "Empty.ptx";
  write_file(templ, "not really Pro Tools");
  auto copied = make("02 Rain", "pro-tools", templ.string());
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_EQ(copied.json()["how"], "template");
  EXPECT_EQ(copied.json()["message"], "Started from your Pro Tools template");
  EXPECT_EQ(read_file(sessions / "02 Rain" / "Rain_v001.ptx"), "not really Pro Tools");
  // No Pro Tools is installed: the file goes to its default application.
  EXPECT_TRUE(copied.json()["opened"].get<bool>());
  EXPECT_EQ(daws.launched_file("xdg-open"),
            "file://" + (sessions / "02%20Rain" / "Rain_v001.ptx").string() + "\n");

  // DAWproject for Bitwig, opened by the entry kept in a vendor folder.
  auto dawproject = make("03 Dust", "bitwig");
  ASSERT_EQ(dawproject.status, 200) << dawproject.body;
  EXPECT_EQ(dawproject.json()["how"], "dawproject");
  EXPECT_EQ(
      dawproject.json()["message"],
      "Started as a DAWproject file. Open it in Bitwig Studio and save it as a Bitwig Studio project in the "
      "same folder.");
  EXPECT_TRUE(dawproject.json()["opened"].get<bool>());
  EXPECT_NE(daws.launched("bitwig").find("arg=" + (sessions / "03 Dust" / "Dust_v001.dawproject").string()),
            std::string::npos);
  // Asked again, the file still waiting is handed back rather than another made beside it.
  auto waiting = make("03 Dust", "studio-pro");
  EXPECT_EQ(waiting.json()["path"], (sessions / "03 Dust" / "Dust_v001.dawproject").string()) << waiting.body;
  EXPECT_EQ(
      waiting.json()["message"],
      "Dust_v001.dawproject is already waiting in this folder. Open it in Fender Studio Pro and save it as "
      "a Fender Studio Pro project in the same folder.");
  EXPECT_EQ(std::distance(fs::directory_iterator(sessions / "03 Dust"), fs::directory_iterator()), 1);

  // What can't be made without a starting session says so and makes nothing.
  for (const auto& [daw, text] : std::vector<std::pair<std::string, std::string>>{
           {"ableton",
            "Vellora can't write Ableton Live files itself. Choose an empty session of yours to start from; "
            "Vellora copies it for every new track from then on."},
           {"audacity",
            "Vellora can't write Audacity files itself. Open Audacity (with mod-script-pipe on) and Vellora "
            "creates the project there, or choose an empty project to copy."},
           {"resolve",
            "Vellora can't write DaVinci Resolve files itself. Open Resolve Studio and Vellora creates the "
            "project there, or choose an exported .drp to copy."}}) {
    auto answer = make("04 Sand", daw);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, json({{"path", nullptr},
                                 {"how", "needs-template"},
                                 {"message", text},
                                 {"folder", (sessions / "04 Sand").string()},
                                 {"opened", false}})
                               .dump());
  }
  EXPECT_TRUE(fs::is_empty(sessions / "04 Sand"));

  // A stored default template of the DAW wins over generating one.
  auto stored = daws.app->invoke("make_daw_template", {{"path", first.string()}});
  ASSERT_EQ(stored.status, 200) << stored.body;
  auto again = make("04 Sand", "reaper");
  EXPECT_EQ(again.json()["how"], "template") << again.body;
  EXPECT_EQ(read_file(sessions / "04 Sand" / "Sand_v001.rpp"), read_file(first));

  // A project-level session goes into the sessions folder, named after the project.
  auto top = daws.app->invoke("new_session", {{"projectId", id}, {"daw", "reaper"}, {"open", false}});
  EXPECT_EQ(top.json()["path"], (sessions / "Blue_v001.rpp").string()) << top.body;
  EXPECT_FALSE(top.json()["opened"].get<bool>());
}

TEST(NewSessionServe, ASessionThatNothingCouldOpenIsNotCalledOpen) {
  FakeDaws daws(false);
  std::string id;
  fs::path project = daws.project({"Rain"}, id);
  fs::path templ = daws.home / "Empty.ptx";
  write_file(templ, "not really Pro Tools");
  // No Pro Tools is installed and nothing opens .ptx files.
  auto made = daws.app->invoke("new_session", {{"projectId", id},
                                               {"unitFolder", "01 Rain"},
                                               {"daw", "pro-tools"},
                                               {"template", templ.string()},
                                               {"open", true}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_FALSE(made.json()["opened"].get<bool>());
  EXPECT_EQ(
      made.json()["message"],
      "Started from your Pro Tools template. Couldn't open Rain_v001.ptx: no application here is set up to "
      "open .ptx files. Install one (or make one the default for them), or open it from the application you "
      "use.");
  EXPECT_TRUE(fs::is_regular_file(project / "Sessions" / "01 Rain" / "Rain_v001.ptx"));
}

TEST(NewSessionServe, ARunningReaperTakesTheNewSessionThroughItsBridge) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  FakeDaws daws;
  std::string id;
  fs::path project = daws.project({"Rain"}, id);
  fs::create_directories(daws.home / "REAPER" / "Scripts");
  auto installed =
      daws.app->invoke("install_reaper_bridge", {{"resourceDir", (daws.home / "REAPER").string()}});
  ASSERT_EQ(installed.status, 200) << installed.body;
  write_file(daws.home / "Other.rpp", "<REAPER_PROJECT 0.1 \"7.0\" 1700000000\n>\n");
  auto options = with_project((daws.home / "Other.rpp").string());
  options.startup = installed.json()["startupPath"].get<std::string>();
  StubReaper reaper(daws.home / "stub", options);
  bool connected = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !connected && std::chrono::steady_clock::now() < deadline;) {
    connected = daws.app->invoke("reaper_bridge_info").json()["connected"].get<bool>();
    if (!connected) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(connected) << reaper.log();

  auto made = daws.app->invoke(
      "new_session", {{"projectId", id}, {"unitFolder", "01 Rain"}, {"daw", "reaper"}, {"open", true}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(made.json()["opened"].get<bool>());
  fs::path path = project / "Sessions" / "01 Rain" / "Rain_v001.rpp";
  EXPECT_NE(reaper.log().find(path.string()), std::string::npos) << reaper.log();
  // No second REAPER was started.
  EXPECT_FALSE(fs::exists(daws.markers / "reaper10"));

  // The project REAPER reports open becomes a starting session.
  auto from_open = daws.app->invoke("daw_template_from_open", {{"name", " Open one "}});
  ASSERT_EQ(from_open.status, 200) << from_open.body;
  EXPECT_EQ(from_open.json()["daw"], "reaper");
  EXPECT_EQ(from_open.json()["name"], "Open one");
  EXPECT_EQ(from_open.json()["source"], (daws.home / "Other.rpp").string());
  EXPECT_EQ(read_file(from_open.json()["path"].get<std::string>()), read_file(daws.home / "Other.rpp"));

  // A REAPER that takes the request and opens nothing: the session isn't reported open, and
  // no second REAPER is started for it.
  write_file(daws.home / "stub" / "behaviour", "fake");
  auto ignored = daws.app->invoke(
      "new_session", {{"projectId", id}, {"unitFolder", "01 Rain"}, {"daw", "reaper"}, {"open", true}});
  ASSERT_EQ(ignored.status, 200) << ignored.body;
  EXPECT_FALSE(ignored.json()["opened"].get<bool>());
  EXPECT_NE(ignored.json()["message"].get<std::string>().find("REAPER didn't open"), std::string::npos)
      << ignored.body;
  EXPECT_FALSE(fs::exists(daws.markers / "reaper10"));
}

TEST(NewSessionServe, RefusalsAndRecordsThatPointOutsideTheProject) {
  FakeDaws daws;
  std::string id;
  fs::path project = daws.project({"Rain"}, id);
  auto call = [&](json args) { return daws.app->invoke("new_session", args); };
  json base = {{"projectId", id}, {"unitFolder", "01 Rain"}, {"daw", "reaper"}, {"open", false}};
  auto with = [&](const std::string& key, json value) {
    json args = base;
    args[key] = value;
    return args;
  };
  fs::path missing_template = daws.home / "gone.rpp";
  for (const auto& [args, message] : std::vector<std::pair<json, std::string>>{
           {with("daw", "protools"), "Unknown DAW"},
           {with("projectId", "no-such-project"), "Project not found"},
           {with("unitFolder", "02 Snow"), "Track not found"},
           {with("template", missing_template.string()),
            "The session template " + missing_template.string() + " was not found"},
           {with("template", "../../x.rpp"),
            "\"../../x.rpp\" is not a full path: choose the starting session by its whole path, starting "
            "with /"}}) {
    auto r = call(args);
    EXPECT_EQ(r.status, 400) << args.dump();
    EXPECT_EQ(r.json(), message) << args.dump();
  }

  // A record brought from elsewhere may name folders outside the project: nothing is made there.
  fs::path record = project / ".vellora" / "project.json";
  json meta = json::parse(read_file(record));
  for (const auto& [key, value, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"sessionsFolder", "../Elsewhere",
            "The project's sessions folder \"../Elsewhere\" lies outside the project, so no session was "
            "made"},
           {"sessionsFolder", (daws.home / "Elsewhere").string(),
            "The project's sessions folder \"" + (daws.home / "Elsewhere").string() +
                "\" lies outside the project, so no session was made"},
           {"unit", "../../../Elsewhere",
            "The folder \"../../../Elsewhere\" lies outside the project, so no session was made"}}) {
    json changed = meta;
    std::string unit_folder = "01 Rain";
    if (key == "unit") {
      changed["units"][0]["folder"] = value;
      unit_folder = value;
    } else {
      changed[key] = value;
    }
    write_file(record, changed.dump(2));
    auto r = call(with("unitFolder", unit_folder));
    EXPECT_EQ(r.status, 400) << value;
    EXPECT_EQ(r.json(), message) << value;
  }
  EXPECT_FALSE(fs::exists(daws.home / "Elsewhere"));
  EXPECT_FALSE(fs::exists(project.parent_path() / "Elsewhere"));
}

}  // namespace
}  // namespace vellora::test
