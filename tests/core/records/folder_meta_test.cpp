#include "core/records/folder_meta.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/error.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::project_meta;
using test::TempDir;
using test::write_file;

std::string message_of(const fs::path& folder) {
  try {
    read_project_meta(folder);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(FolderMeta, WriteCreatesTheFolderAndReadsBack) {
  TempDir dir;
  fs::path project = dir / "Blue";
  fs::create_directory(project);
  ProjectMeta meta = project_meta("p1", "Blue");
  write_project_meta(project, meta);
  EXPECT_EQ(read_project_meta(project), meta);
  EXPECT_EQ(test::read_file(project_json_path(project)), project_meta_pretty(meta));

  write_file(project / ".vellora" / "other.txt", "kept");
  meta.status = "On hold";
  write_project_meta(project, meta);
  EXPECT_EQ(read_project_meta(project).status, "On hold");
  EXPECT_EQ(test::read_file(project / ".vellora" / "other.txt"), "kept");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(project / ".vellora"))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "project.json"}));
}

TEST(FolderMeta, ReadErrorsSayReadingOrParsing) {
  TempDir dir;
  std::string file = (dir.path() / ".vellora" / "project.json").string();
  EXPECT_EQ(message_of(dir.path()).rfind("reading " + file + ": ", 0), 0u);
  write_file(dir / ".vellora/project.json", "{}");
  EXPECT_EQ(message_of(dir.path()).rfind("parsing " + file + ": missing field `id` at line 1", 0), 0u);
  write_file(dir / ".vellora/project.json", "{\"id\":\"\xff\"}");
  EXPECT_EQ(message_of(dir.path()).rfind("reading " + file, 0), 0u);
}

TEST(FolderMeta, EditsOfOneRecordNeverDropEachOther) {
  TempDir dir;
  write_project_meta(dir.path(), project_meta("p", "P"));
  auto add_units = [&](const std::string& prefix) {
    for (int i = 0; i < 25; ++i) {
      update_project_meta(dir.path(), [&](ProjectMeta& m) {
        m.units.push_back({prefix + std::to_string(i), "n", "s", "f"});
      });
    }
  };
  std::thread a(add_units, "a");
  std::thread b(add_units, "b");
  a.join();
  b.join();
  EXPECT_EQ(read_project_meta(dir.path()).units.size(), 50u);
}

TEST(FolderMeta, FindProjectRoot) {
  TempDir dir;
  fs::path a = dir / "a";
  fs::path b = a / "b";
  write_file(project_json_path(a), "{}");
  write_file(project_json_path(b), "{}");
  fs::create_directories(b / "c");
  EXPECT_EQ(find_project_root(b / "c" / "file.rpp"), b);
  EXPECT_EQ(find_project_root(b), b);

  // A folder named project.json does not make a project.
  fs::remove(project_json_path(b));
  fs::create_directory(project_json_path(b));
  EXPECT_EQ(find_project_root(b / "c" / "file.rpp"), a);

  // A link to a regular file does.
  fs::path d = dir / "d";
  fs::create_directories(d / ".vellora");
  fs::create_symlink(project_json_path(a), project_json_path(d));
  EXPECT_EQ(find_project_root(d / "x.rpp"), d);

  EXPECT_FALSE(find_project_root(dir / "nowhere" / "x.rpp"));
}

TEST(FolderMeta, PathComponentsAsText) {
  EXPECT_EQ(path_components_as_text("/a//b/./c/"), (std::vector<std::string>{"/", "a", "b", "c"}));
  EXPECT_EQ(path_components_as_text("./a/../b"), (std::vector<std::string>{".", "a", "..", "b"}));
  EXPECT_EQ(path_components_as_text("x/\xff"), (std::vector<std::string>{"x", "\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace vellora
