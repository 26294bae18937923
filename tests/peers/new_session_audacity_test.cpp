// A unit's first session made by a real Audacity through serve mode: Vellora sees Audacity
// running, asks it over its scripting pipe for a new project saved under the unit's first
// version name, lists it in the project, and Audacity shows it in its window. Saving a version
// from the assistant at once makes the next one with its note, and the live context names it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "support/real_audacity.h"
#include "support/serve_harness.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The names of the X windows of the display that `env` reaches, as xwininfo lists them.
std::string window_names(const std::string& env) {
  std::string out;
  if (env.empty()) return out;
  FILE* p = ::popen(("env " + env + " xwininfo -root -tree 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) out.append(buffer.data(), n);
  ::pclose(p);
  return out;
}

TEST(NewSessionAudacity, AudacityMakesTheUnitsFirstProject) {
  ASSERT_TRUE(real_audacity_installed());
  ASSERT_TRUE(on_path("xwininfo")) << "xwininfo isn't installed (scripts/install-deps installs it)";
  if (auto why = real_audacity_busy()) GTEST_SKIP() << *why;

  TempDir audacity_home;
  RunningAudacity audacity(audacity_home.path());
  ASSERT_TRUE(audacity.started());
  // Audacity answers once its window is up; the test lets go of the pipe for Vellora.
  wait_for_audacity(90s).reset();

  // One home for both, as on a producer's machine: Vellora reads Audacity's recent files.
  // And one display, as on the producer's desktop: Vellora reads which project Audacity has in
  // front from its windows.
  const std::string display = read_file(audacity_home / "display");
  ServeProcess app(ServeOptions{audacity_home.path(),
                                {{"DISPLAY", display.substr(0, display.find('\n'))},
                                 {"XAUTHORITY", display.substr(display.find('\n') + 1)}}});
  fs::create_directories(app.home() / "Library");
  ASSERT_EQ(app.invoke("add_root", {{"path", (app.home() / "Library").string()}, {"kind", "library"}}).status,
            200);
  auto events = app.events();
  json input = {{"root", (app.home() / "Library").string()},
                {"templateId", "music-album"},
                {"client", "Nova"},
                {"name", "Blue"},
                {"units", {"Rain"}}};
  auto made = app.invoke("create_project", {{"input", input}});
  ASSERT_EQ(made.status, 200) << made.body;
  std::string id = made.json()["id"];
  fs::path folder = fs::path(made.json()["path"].get<std::string>()) / "Sessions" / "01 Rain";

  // The live state learns that Audacity runs (the DAW list reports it).
  bool running = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       !running && std::chrono::steady_clock::now() < deadline;) {
    for (const auto& daw : app.invoke("daw_catalog").json())
      running = running || (daw["info"]["key"] == "audacity" && daw["running"] == true);
    if (!running) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(running) << app.stderr_text();

  // Audacity reopens its pipe for the next client a moment after the last one left.
  json args = {{"projectId", id}, {"unitFolder", "01 Rain"}, {"daw", "audacity"}, {"open", false}};
  HttpResult r;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;;) {
    r = app.invoke("new_session", args);
    if (r.status == 200 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(r.status, 200) << r.body;
  fs::path path = folder / "Rain_v001.aup3";
  EXPECT_EQ(r.body, json({{"path", path.string()},
                          {"how", "audacity"},
                          {"message", "Created in Audacity"},
                          {"folder", folder.string()},
                          {"opened", true}})
                        .dump());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(events->wait_for("index-changed"));
  auto detail = app.invoke("get_project", {{"id", id}}).json();
  ASSERT_EQ(detail["units"][0]["sessions"].size(), 1u) << detail.dump();
  EXPECT_EQ(detail["units"][0]["sessions"][0]["latest"]["path"], path.string());

  // Audacity has it open: its window is named after the project.
  std::string windows;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    windows = window_names(audacity.display_env());
    if (windows.find("\"Rain_v001\"") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(windows.find("\"Rain_v001\""), std::string::npos) << windows;

  // The next version comes through the same pipe, kept from the first.
  auto second = app.invoke("new_session", args);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_TRUE(fs::is_regular_file(folder / "Rain_v002.aup3"));

  // The assistant saves the next version with a note at once, before the monitor has looked at
  // Audacity again: the project Vellora just had Audacity make is the one it saves from.
  const std::string note = "Vocal comp \"B\", louder";
  // Audacity is busy for a moment after saving: the monitor then leaves it out of `connected`
  // for a round, and an action in that round finds no DAW. The action is asked again then.
  // The assistant names the session it shows, the one just made.
  const json save_args = {{"note", note}, {"session", (folder / "Rain_v002.aup3").string()}};
  auto saved = app.invoke("live_action", {{"action", "save_version"}, {"args", save_args}});
  // Until the monitor has looked again, the session it names is the one before: that one is
  // refused (Audacity has the new one in front), and nothing is saved under its name.
  const auto stale = [](const HttpResult& r) {
    return (r.status == 400 && r.body.find("No DAW is connected") != std::string::npos) ||
           r.body.find("open now, not Rain_v001.") != std::string::npos;
  };
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       stale(saved) && std::chrono::steady_clock::now() < deadline;) {
    EXPECT_FALSE(fs::exists(folder / "Rain_v003.aup3"));
    std::this_thread::sleep_for(300ms);
    saved = app.invoke("live_action", {{"action", "save_version"}, {"args", save_args}});
  }
  ASSERT_EQ(saved.status, 200) << saved.body;
  const fs::path third = folder / "Rain_v003.aup3";
  EXPECT_EQ(saved.body, json({{"ok", true}, {"message", "Saved v003"}, {"path", third.string()}}).dump());
  EXPECT_GT(fs::file_size(third), 0u);
  detail = app.invoke("get_project", {{"id", id}}).json();
  ASSERT_EQ(detail["units"][0]["sessions"].size(), 1u) << detail.dump();
  EXPECT_EQ(detail["units"][0]["sessions"][0]["latest"]["path"], third.string());
  EXPECT_EQ(detail["units"][0]["sessions"][0]["versions"].size(), 3u);
  auto notes = app.invoke("session_notes", {{"paths", json::array({third.string()})}}).json();
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_EQ(notes[0]["body"], note);

  // The monitor's next round names the version open in Audacity, its project and unit.
  json active;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    active = json::parse(app.invoke("live_context").body)["active"];
    if (active.is_object() && active["source"] == "connected" && active["path"] == third.string()) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(active.is_object()) << app.stderr_text();
  EXPECT_EQ(active["source"], "connected");
  EXPECT_EQ(active["path"], third.string());
  EXPECT_EQ(active["version"], 3);
  EXPECT_EQ(active["daw"], "audacity");
  EXPECT_EQ(active["confident"], true);
  EXPECT_EQ(active["project"]["id"], id);
  EXPECT_EQ(active["unit"]["name"], "Rain");
  EXPECT_EQ(active["unit"]["folder"], "01 Rain");
}

}  // namespace
}  // namespace vellora::test
