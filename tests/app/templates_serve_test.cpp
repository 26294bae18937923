// Project creation and the DAW template commands through serve mode: how their record
// arguments are read, what they answer, and the event a new project sends.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/serve_harness.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The steps build on each other: the template made first is used for the project, and the library
// folder is refused until add_root has run.
TEST(TemplatesServe, CreateProjectFromATemplateBuiltHere) {
  ServeProcess app;
  fs::path library = app.home() / "Library";
  auto spec = json{{"sampleRate", 44100},
                   {"tempo", 90},
                   {"tracks", {{{"name", "Drums"}}, {{"name", "Kick"}, {"child", true}}}}};
  auto made = app.invoke("daw_template_create_reaper", {{"name", "Kit"}, {"spec", spec}});
  ASSERT_EQ(made.status, 200) << made.body;
  json t = json::parse(made.body);
  // Comparing the dumped text fixes the key order too. The tempo 90 comes back as 90.0, and
  // beatsPerBar, color and the first track's child are filled in though the spec leaves them out.
  EXPECT_EQ(
      t["reaper"].dump(),
      R"({"sampleRate":44100,"tempo":90.0,"beatsPerBar":4,"tracks":[{"name":"Drums","color":"","child":false},{"name":"Kick","color":"","child":true}]})");
  EXPECT_TRUE(t["isDefault"].get<bool>());
  EXPECT_EQ(app.invoke("daw_templates_list").json().size(), 1u);
  EXPECT_EQ(app.invoke("reaper_presets").json().size(), 4u);

  auto bad = app.invoke("daw_template_create_reaper",
                        {{"name", "Kit"}, {"spec", {{"sampleRate", 1}, {"tempo", 1}}}});
  EXPECT_EQ(bad.status, 400);
  // rfind with position 0 tests for a prefix, so text after the field name is free to change.
  EXPECT_EQ(bad.json().get<std::string>().rfind(
                "invalid args `spec` for command `daw_template_create_reaper`: missing field `tracks`", 0),
            0u)
      << bad.body;
  EXPECT_EQ(app.invoke("daw_template_from_open").json(),
            "Open a saved session in REAPER or Pro Tools first.");

  // Listening starts before create_project is called, so its event can't pass unseen before
  // wait_for.
  auto events = app.events();
  json input = {{"root", library.string()}, {"templateId", "music-album"}, {"client", "Nova"},
                {"name", "Blue"},           {"units", {"Intro"}},          {"daw", "reaper"},
                {"dawTemplate", t["path"]}};
  // Only inside a library folder the user added: not one never added, nor a link that leads out.
  fs::create_directories(library);
  fs::create_directories(app.home() / "Elsewhere");
  fs::create_directory_symlink(app.home() / "Elsewhere", library / "out");
  // Leaves input["root"] changed, which is why the root is set again before the call that should
  // succeed.
  auto refuses = [&](const fs::path& root) {
    input["root"] = root.string();
    EXPECT_EQ(app.invoke("create_project", {{"input", input}}).json(),
              root.string() + " isn't one of your library folders: choose one for the project");
  };
  refuses("/proc/self/cwd");
  // The folder exists on disk by now, but that isn't enough: it hasn't been added yet.
  refuses(library);
  ASSERT_EQ(app.invoke("add_root", {{"path", library.string()}, {"kind", "library"}}).status, 200);
  // The library itself is accepted from here on, so this refusal comes from where the link leads.
  refuses(library / "out");
  // A refusal must leave nothing behind, neither the client's folder nor anything at the link's
  // target.
  EXPECT_FALSE(fs::exists(library / "Nova"));
  EXPECT_TRUE(fs::is_empty(app.home() / "Elsewhere"));
  // Removes the link itself, not the folder it points to.
  fs::remove(library / "out");
  input["root"] = library.string();
  auto created = app.invoke("create_project", {{"input", input}});
  ASSERT_EQ(created.status, 200) << created.body;
  // The project folder is root, client, then name. Its first unit, Intro, gets the numbered folder
  // 01 Intro.
  EXPECT_EQ(created.json()["path"], (library / "Nova" / "Blue").string());
  events->wait_for("index-changed");
  EXPECT_TRUE(fs::exists(library / "Nova" / "Blue" / "Sessions" / "01 Intro" / "Intro_v001.rpp"));
  auto projects = app.invoke("list_projects").json();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["meta"]["units"][0]["folder"], "01 Intro");

  // The root is valid at this point, so the missing name is what the call is refused for.
  input.erase("name");
  auto missing = app.invoke("create_project", {{"input", input}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.json().get<std::string>().find("missing field `name`"), std::string::npos)
      << missing.body;
}

}  // namespace
}  // namespace vellora::test
