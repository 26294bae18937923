#include "core/templates/create_project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "core/catalog/projects.h"
#include "core/convert/reaper_reader.h"
#include "core/daw/daw.h"
#include "core/parse/reaper.h"
#include "core/records/folder_meta.h"
#include "core/records/project_templates.h"
#include "core/templates/daw_templates.h"
#include "support/message_of.h"
#include "support/scan_fixture.h"
#include "support/small_disk.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::LibraryFixture;
using test::read_file;
using test::write_file;

using test::message_of;

// Every path below `folder`, relative, "/" between components, ".vellora" left out.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(folder).generic_string();
    if (rel == ".vellora") {
      it.disable_recursion_pending();
      continue;
    }
    out.insert(rel);
  }
  return out;
}

class CreateProject : public LibraryFixture {
 protected:
  std::vector<Template> templates = load_templates(dir / "no-templates");
  fs::path root = dir / "Library";

  CreateProjectInput input(const std::string& template_id, std::vector<std::string> units,
                           std::optional<std::string> daw = std::nullopt) {
    CreateProjectInput in;
    in.root = root;
    in.template_id = template_id;
    in.client = "Nova";
    in.name = "Blue";
    in.units = std::move(units);
    in.daw = std::move(daw);
    return in;
  }
};

TEST_F(CreateProject, EveryBuiltInTemplateWithEveryDaw) {
  int n = 0;
  for (const auto& t : templates) {
    for (const auto& info : all_daws()) {
      CreateProjectInput in = input(t.id, {"Intro", " ", "Second song"}, std::string(info.key));
      in.client = "Client " + std::to_string(n++);
      CreatedProject made = create_project(db, templates, in);
      std::set<std::string> want(t.folders.begin(), t.folders.end());
      std::vector<std::string> units = {unit_code(t.num_style, 1) + " Intro",
                                        unit_code(t.num_style, 2) + " Second song"};
      for (const auto& unit : units) {
        want.insert(t.sessions_folder + "/" + unit);
        if (info.key == "reaper")
          want.insert(t.sessions_folder + "/" + unit + "/" + unit.substr(unit.find(' ') + 1) + "_v001.rpp");
        if (info.key == "bitwig" || info.key == "cubase" || info.key == "studio-pro")
          want.insert(t.sessions_folder + "/" + unit + "/" + unit.substr(unit.find(' ') + 1) +
                      "_v001.dawproject");
      }
      EXPECT_EQ(tree(made.path), want) << t.id << " " << info.key;
      ProjectMeta meta = read_project_meta(made.path);
      EXPECT_EQ(meta.id, made.id);
      EXPECT_EQ(meta.template_id, t.id);
      EXPECT_EQ(meta.daw, std::string(info.key));
      EXPECT_EQ(meta.sample_rate, t.default_sample_rate);
      ASSERT_EQ(meta.units.size(), 2u);
      EXPECT_EQ(meta.units[1].folder, units[1]);
      EXPECT_EQ(meta.units[0].stage, t.stages.front());
    }
  }
  size_t listed = 0;
  for (const auto& summary : list_projects(db)) {
    EXPECT_EQ(summary.project.meta.units.size(), 2u);
    ++listed;
  }
  EXPECT_EQ(listed, templates.size() * all_daws().size());
}

TEST_F(CreateProject, PodcastRecordAndCatalogueEntry) {
  CreateProjectInput in = input("podcast-season", {"Pilot", "Guest"}, "reaper");
  in.due = "";
  in.kind = "";
  CreatedProject made = create_project(db, templates, in);
  EXPECT_EQ(made.path, root / "Nova" / "Blue");
  ProjectMeta meta = read_project_meta(made.path);
  EXPECT_EQ(meta.units, (std::vector<Unit>{{"E01", "Pilot", "Booked", "E01 Pilot"},
                                           {"E02", "Guest", "Booked", "E02 Guest"}}));
  EXPECT_EQ(meta.loudness, "-16 LUFS-I");
  EXPECT_EQ(meta.sample_rate, 48000u);
  EXPECT_EQ(meta.bit_depth, 24);
  EXPECT_EQ(meta.due, std::nullopt);
  EXPECT_EQ(meta.kind, "");
  EXPECT_EQ(meta.category, "Podcast");
  EXPECT_EQ(meta.status, "Active");

  auto row = get_project_row(db, made.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->path, made.path.string());
  std::set<std::string> sessions = session_paths();
  EXPECT_TRUE(sessions.count((made.path / "Sessions" / "E01 Pilot" / "Pilot_v001.rpp").string()));

  // The same name again goes to the folder with the year.
  CreatedProject again = create_project(db, templates, input("podcast-season", {}));
  EXPECT_EQ(again.path.filename().string().substr(0, 6), "Blue (");
}

TEST_F(CreateProject, SessionsWithoutUnitsAndFromADawTemplate) {
  CreatedProject single = create_project(db, templates, input("music-single", {}, "reaper"));
  EXPECT_EQ(tree(single.path / "Sessions"), (std::set<std::string>{"Blue_v001.rpp"}));
  EXPECT_TRUE(read_project_meta(single.path).units.empty());

  CreateProjectInput folders_only = input("music-single", {}, "REAPER");
  folders_only.name = "Green";
  CreatedProject none = create_project(db, templates, folders_only);
  EXPECT_TRUE(tree(none.path / "Sessions").empty());
  EXPECT_EQ(read_project_meta(none.path).daw, std::nullopt);

  // A REAPER template built from a track list, copied as every first session.
  fs::path store = dir / "daw-templates";
  DawTemplate drums = create_reaper_template(
      store, "Drums",
      {48000,
       120,
       4,
       {{"Drums", "#d4645a", false}, {"Kick", "", true}, {"Snare", "", true}, {"OH", "", true}}});
  CreateProjectInput from_template = input("music-album", {"One"}, "pro-tools");
  from_template.name = "Red";
  from_template.daw_template = drums.path;
  CreatedProject red = create_project(db, templates, from_template);
  fs::path first = red.path / "Sessions" / "01 One" / "One_v001.rpp";
  EXPECT_EQ(parse_reaper_project(read_file(first), first.parent_path()).track_count, 4u);
  ConvertedProject read = read_reaper_project(read_file(first), first.parent_path());
  ASSERT_EQ(read.tracks.size(), 1u);
  EXPECT_EQ(read.tracks[0].name, "Drums");
  EXPECT_EQ(read.tracks[0].color, "#d4645a");
  ASSERT_EQ(read.tracks[0].children.size(), 3u);
  EXPECT_EQ(read.tracks[0].children[2].name, "OH");
}

TEST_F(CreateProject, RefusalsAndWhatTheyLeave) {
  EXPECT_EQ(message_of([&] { create_project(db, templates, input("nope", {})); }), "Unknown template nope");
  CreateProjectInput blank = input("music-album", {});
  blank.name = " ";
  blank.client = " ";
  EXPECT_EQ(message_of([&] { create_project(db, templates, blank); }), "Give the project a name");
  blank.name = "x";
  EXPECT_EQ(message_of([&] { create_project(db, templates, blank); }), "Choose or type a client or artist");
  EXPECT_FALSE(fs::exists(root));

  CreateProjectInput missing = input("music-album", {"A"}, "reaper");
  missing.daw_template = (dir / "gone.rpp").string();
  EXPECT_EQ(message_of([&] { create_project(db, templates, missing); }),
            "The session template " + (dir / "gone.rpp").string() + " was not found");
  EXPECT_FALSE(fs::exists(root / "Nova"));

  // Names that would climb out of the library are made safe, never followed.
  CreateProjectInput climbing = input("music-album", {"../../x"});
  climbing.client = "..";
  climbing.name = "../..";
  CreatedProject made = create_project(db, templates, climbing);
  EXPECT_EQ(made.path.parent_path().parent_path(), root);
  EXPECT_EQ(read_project_meta(made.path).units[0].folder, "01 ..-..-x");

  CreateProjectInput relative = input("music-album", {});
  relative.root = "Library";
  EXPECT_EQ(message_of([&] { create_project(db, templates, relative); }),
            "Choose a library folder for the project");
}

// A creation that the full disk of the catalogue stops leaves nothing behind and says how much to
// free; once there is room, the same request makes the project under its plain name.
TEST_F(CreateProject, AFullDiskLeavesNothingAndTheRetryTakesThePlainName) {
  test::SmallDisk disk(dir / "disk", 1 << 20);
  if (!disk.ok()) GTEST_SKIP() << "mounting a small file system needs root";
  Connection small = open_catalogue(disk.path() / "index.sqlite");
  fs::create_directories(root / "Nova");  // the client's folder is there already, and stays
  {
    std::ofstream filler(disk.path() / "filler", std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  std::string error =
      message_of([&] { create_project(small, templates, input("music-album", {"A"}, "reaper")); });
  EXPECT_NE(error.find("The disk that holds " + disk.path().string() + " is full: "), std::string::npos)
      << error;
  EXPECT_TRUE(error.ends_with(". Free another 8.0 MB, then try again.")) << error;
  EXPECT_EQ(error.find("database or disk is full"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(root / "Nova"));
  EXPECT_TRUE(fs::is_empty(root / "Nova"));

  fs::remove(disk.path() / "filler");
  CreatedProject made = create_project(small, templates, input("music-album", {"A"}, "reaper"));
  EXPECT_EQ(made.path, root / "Nova" / "Blue");
  auto rows = small.prepare("SELECT path FROM projects");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_text(0), (root / "Nova" / "Blue").string());
  EXPECT_FALSE(rows.step());
}

// A project made into a library subfolder that isn't there yet, on a drive that is full or
// read-only: whatever the creation made goes again, the subfolder included, and a full disk is
// named with what became of the project.
TEST_F(CreateProject, ADriveThatRefusesKeepsNoNewSubfolder) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    test::SmallDisk disk(dir / (read_only ? "ro-disk" : "full-disk"), 256 << 10);
    if (!disk.ok()) GTEST_SKIP() << "mounting a small file system needs root";
    fs::create_directories(disk.path() / "Library");
    if (read_only) {
      ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
      std::ofstream filler(disk.path() / "filler", std::ios::binary);
      std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) {
      }
    }
    CreateProjectInput in = input("music-album", {"A", "B"}, "reaper");
    in.root = disk.path() / "Library" / "New" / "Deeper";
    std::string error = message_of([&] { create_project(db, templates, in); });
    if (!read_only) {
      EXPECT_EQ(error.rfind("The disk that holds " + in.root.string() + " is full: ", 0), 0u) << error;
      EXPECT_TRUE(
          error.ends_with(" are free. The project wasn't created, and nothing of it was kept. Free some "
                          "space, then try again."))
          << error;
    }
    EXPECT_TRUE(fs::is_empty(disk.path() / "Library")) << error;
    auto rows = db.prepare("SELECT path FROM projects");
    EXPECT_FALSE(rows.step());
  }
}

// The preview names the folder creation then makes, made safe and free, and makes nothing.
TEST_F(CreateProject, PreviewNamesTheFolderCreationMakes) {
  struct Case {
    std::string client, name;
    fs::path folder;  // below the library folder, the first time
  };
  for (const Case& c : std::vector<Case>{{"AC/DC Tribute", "Back/In Black", "AC-DC Tribute/Back-In Black"},
                                         {" Nova ", "...", "Nova/Untitled"},
                                         {"Nova", "Blue", "Nova/Blue"}}) {
    CreateProjectInput in = input("music-album", {});
    in.client = c.client;
    in.name = c.name;
    ProjectFolderPreview first = preview_project_folder(templates, in);
    EXPECT_EQ(first.path, root / c.folder);
    EXPECT_FALSE(first.taken) << c.name;
    EXPECT_FALSE(fs::exists(first.path)) << c.name;
    EXPECT_EQ(create_project(db, templates, in).path, first.path) << c.name;
    // Taken now: the preview names the folder with the year that creation then makes.
    ProjectFolderPreview second = preview_project_folder(templates, in);
    EXPECT_TRUE(second.taken) << c.name;
    EXPECT_NE(second.path, first.path) << c.name;
    EXPECT_EQ(create_project(db, templates, in).path, second.path) << c.name;
  }
  EXPECT_EQ(message_of([&] { preview_project_folder(templates, input("nope", {})); }),
            "Unknown template nope");
}

TEST_F(CreateProject, TemplateFoldersMustStayInsideTheProject) {
  fs::path user = dir / "templates";
  auto yaml = [](const std::string& id, const std::string& rest) {
    return "id: " + id +
           "\nname: Evil\ncategory: Music\nunitLabel: Track\nprojectFolder: \"{name}\"\nstages: []\n" + rest;
  };
  write_file(user / "a.yaml", yaml("evil", "sessionsFolder: Sessions\nfolders: [\"../../outside\"]\n"));
  write_file(user / "b.yaml", yaml("evil2", "sessionsFolder: /tmp/x\nfolders: []\n"));
  write_file(user / "c.yaml",
             yaml("evil3", "sessionsFolder: S\nfolders: []\nunitSubfolders: [\"../../../up\"]\n"));
  auto loaded = load_templates(user);
  for (const char* id : {"evil", "evil2", "evil3"}) {
    std::string message = message_of([&] { create_project(db, loaded, input(id, {"A"})); });
    EXPECT_NE(message.find("lies outside the project"), std::string::npos) << id << ": " << message;
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

TEST(CreateProjectInput, ReadsTheDialogsRequestStrictly) {
  CreateProjectInput in = parse_create_project_input(
      R"({"root":"/r","templateId":"t","client":"c","name":"n","sampleRate":44100,"bitDepth":16,"units":["a"],"daw":null,"extra":1})");
  EXPECT_EQ(in.sample_rate, 44100u);
  EXPECT_EQ(in.bit_depth, 16);
  EXPECT_EQ(in.units, std::vector<std::string>{"a"});
  EXPECT_FALSE(in.daw);
  for (const char* bad : {R"({"root":"/r","templateId":"t","client":"c"})",
                          R"({"root":"/r","templateId":"t","client":"c","name":"n","bitDepth":70000})",
                          R"({"root":"/r","templateId":"t","client":"c","name":"n","name":"m"})",
                          R"({"root":"/r","templateId":"t","client":"c","name":"n","units":"a"})"}) {
    EXPECT_THROW(parse_create_project_input(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

// A session template is taken only when it is a plain file or a folder, or a link to one in its
// own folder: a pipe would wait forever for a writer, and a link out of the folder could copy
// any tree of the disk. Each is refused at once, before anything is made.
TEST_F(CreateProject, SessionTemplatesThatArentPlainFilesAreRefusedWithoutWaiting) {
  fs::path store = dir / "templates";
  fs::create_directories(store);
  write_file(store / "Kit.rpp", "<REAPER_PROJECT 0.1\n>\n");
  ASSERT_EQ(::mkfifo((store / "x.rpp").c_str(), 0600), 0);
  fs::create_symlink("/usr/share/doc", store / "docs.rpp");
  fs::create_symlink(store / "Kit.rpp", store / "Same.rpp");
  struct Case {
    const char* name;
    std::string message;  // "" when taken
  } cases[] = {
      {"x.rpp", "isn't a file or a folder, so it can't be copied"},
      {"docs.rpp", "leads outside its folder, so it wasn't copied"},
      {"Same.rpp", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateProjectInput in = input("music-single", {}, "reaper");
    in.name = "Song " + std::to_string(++n);
    in.daw_template = (store / c.name).string();
    std::string message = message_of([&] { create_project(db, templates, in); });
    if (c.message.empty()) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(read_file(root / "Nova" / in.name / "Sessions" / (in.name + "_v001.rpp")),
                "<REAPER_PROJECT 0.1\n>\n");
    } else {
      EXPECT_EQ(message, "The session template " + (store / c.name).string() + " " + c.message);
      EXPECT_FALSE(fs::exists(root / "Nova" / in.name));
    }
  }
}

// The catalogue is held only for the catalogue's own steps: the session files are copied before
// the first one, so a long copy never keeps other commands waiting.
TEST_F(CreateProject, TheCatalogueIsHeldOnlyForItsOwnSteps) {
  write_file(dir / "templates" / "Big.rpp", std::string(1 << 20, 'x'));
  CreateProjectInput in = input("music-single", {}, "reaper");
  in.daw_template = (dir / "templates" / "Big.rpp").string();
  fs::path session = root / "Nova" / "Blue" / "Sessions" / "Blue_v001.rpp";
  std::vector<bool> copied_by_then;
  CreatedProject made = create_project(
      [&](const std::function<void(Connection&)>& work) {
        std::error_code ec;
        copied_by_then.push_back(fs::file_size(session, ec) == (1u << 20));
        work(db);
      },
      templates, in);
  EXPECT_EQ(copied_by_then, std::vector<bool>{true});
  EXPECT_TRUE(get_project_row(db, made.id));
}

}  // namespace
}  // namespace vellora
