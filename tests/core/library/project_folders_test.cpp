#include "core/library/project_folders.h"

#include <gtest/gtest.h>

#include "core/catalog/projects.h"
#include "core/records/inbox_subfolder.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(ProjectFolders, TwoLevelsInByteOrder) {
  TempDir dir;
  fs::path p = dir.path();
  for (const char* folder : {"Sessions/01 A", "Media/Audio", "Media/MIDI", "Media/.cache", "Media/Sessions",
                             ".vellora", "Bounces", "Zeta", "alpha", "A B", "AB", "A/B/C", "sessions"}) {
    fs::create_directories(p / folder);
  }
  write_file(p / "file.txt", "x");
  write_file(p / "Media" / "take.wav", "x");
  fs::create_directory_symlink(p / "Bounces", p / "Linked");
  fs::create_symlink(p / "file.txt", p / "FileLink");
  fs::create_symlink(p / "gone", p / "Broken");
  EXPECT_EQ(list_project_folders(p, "Sessions"),
            (Strings{"A", "A/B", "A B", "AB", "Bounces", "Linked", "Media", "Media/Audio", "Media/MIDI",
                     "Media/Sessions", "Zeta", "alpha", "sessions"}));
  EXPECT_TRUE(list_project_folders(p / "missing", "Sessions").empty());
}

TEST(ProjectFolders, ADawsOwnFoldersAreNoDestination) {
  TempDir dir;
  fs::path p = dir.path();
  // An Ardour session adopted where it is, and one inside a folder of the project.
  write_file(p / "Old Pier.ardour", "<Session/>");
  write_file(p / "Tape" / "Tape.ptx", "x");
  for (const char* folder : {"analysis", "peaks", "interchange/Old Pier", "plugins", "export", "Bounces",
                             "Tape/Session File Backups", "Tape/Audio Files", "Other/peaks"}) {
    fs::create_directories(p / folder);
  }
  EXPECT_EQ(list_project_folders(p, "Sessions"),
            (Strings{"Bounces", "Other", "Other/peaks", "Tape", "Tape/Audio Files", "export"}));
}

TEST(ProjectFolders, CommandLooksTheProjectUp) {
  test::CatalogueFixture f;
  fs::create_directories(f.dir / "P" / "Media");
  ProjectMeta meta = test::project_meta("p", "P");
  upsert_project(f.db, (f.dir / "P").string(), meta, 1);
  EXPECT_EQ(project_folders(f.db, "p"), (Strings{"Media"}));
  EXPECT_THROW(project_folders(f.db, "nope"), Error);
}

TEST(ProjectFolders, KindFolders) {
  TempDir dir;
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "x/Take.WAV"), "Media");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "brief.pdf"), "References");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "noext"), "Media");
  fs::create_directory(dir / "03_Media");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "a.mid"), "03_Media/MIDI");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "a.mov"), "03_Media/Picture");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "a.pdf"), "00_Admin");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "a.png"), "01_References");
  EXPECT_EQ(inbox_subfolder_for_kind(dir.path(), "a.zip"), "03_Media");
}

TEST(ProjectFolders, CopyUnderAFreeName) {
  TempDir dir;
  fs::path project = dir / "P";
  write_file(dir / "in" / "mix.wav", "new");
  write_file(project / "Media" / "mix.wav", "old");
  write_file(project / "Media" / "mix (2).wav", "old2");
  EXPECT_EQ(copy_into_project(project, dir / "in" / "mix.wav"), project / "Media" / "mix (3).wav");
  EXPECT_EQ(read_file(project / "Media" / "mix.wav"), "old");
  EXPECT_EQ(read_file(project / "Media" / "mix (3).wav"), "new");
  EXPECT_EQ(read_file(dir / "in" / "mix.wav"), "new");

  write_file(dir / "in" / ".env", "e");
  EXPECT_EQ(copy_into_project(project, dir / "in" / ".env"), project / "Media" / ".env");
  EXPECT_EQ(copy_into_project(project, dir / "in" / ".env"), project / "Media" / " (2).env");

  try {
    copy_into_project(project, dir / "in");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), (dir / "in").string() + " is not a file");
  }
}

}  // namespace
}  // namespace vellora
