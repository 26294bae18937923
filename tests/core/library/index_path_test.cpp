#include "core/library/index_path.h"

#include <gtest/gtest.h>

#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "core/library/scan.h"
#include "support/scan_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::LibraryFixture;
using test::write_file;

TEST(InHiddenFolder, LooksAtFoldersBelowTheBase) {
  std::vector<fs::path> bases = {"/lib", "/lib/.inner"};
  EXPECT_TRUE(in_hidden_folder("/lib/Song/.vellora/history/x.rpp", bases));
  EXPECT_FALSE(in_hidden_folder("/lib/Song/.hidden.rpp", bases));
  EXPECT_FALSE(in_hidden_folder("/lib/.inner/a.rpp", bases));  // the base itself may be hidden
  EXPECT_FALSE(in_hidden_folder("/lib/x/../y.rpp", bases));
  EXPECT_TRUE(in_hidden_folder("/other/.cache/y.rpp", bases));
  EXPECT_FALSE(in_hidden_folder("/lib", bases));
}

TEST_F(LibraryFixture, IndexPathCases) {
  fs::path root = dir / "Lib";
  make_project(root / "Song", "p1");
  write_file(root / "Song" / "mix.rpp", "x");
  write_file(root / "Song" / "Tune.logicx" / "a" / "b" / "data", "x");
  write_file(root / "Folder" / "one.rpp", "x");
  write_file(root / "Folder" / "two.als", "x");
  fs::create_directories(root / "Empty");
  add_root(root, "library");
  ASSERT_EQ(scan_root(db, root, 100).state, ScanState::ok);

  // A link to a session: a scan passes it over, indexing looks through it.
  fs::create_symlink(root / "Song" / "mix.rpp", root / "link.rpp");
  EXPECT_EQ(index_path(db, root / "link.rpp", 101), IndexOutcome::SessionsChanged);
  EXPECT_TRUE(get_session(db, p(root / "link.rpp")));
  ASSERT_EQ(scan_root(db, root, 102).state, ScanState::ok);
  EXPECT_FALSE(get_session(db, p(root / "link.rpp")));

  // Files of the metadata folder other than the record are not the catalogue's business.
  write_file(root / "Song" / ".vellora" / "notes.json", "[]");
  EXPECT_EQ(index_path(db, root / "Song" / ".vellora" / "notes.json", 103), IndexOutcome::Unchanged);
  EXPECT_EQ(index_path(db, root / "Song" / ".vellora" / "history" / "x.rpp", 103), IndexOutcome::Unchanged);

  // A file deep inside a bundle refreshes the bundle's row.
  test::Catalogue::set_mtime(root / "Song" / "Tune.logicx" / "a" / "b" / "data", 1'900'000'000);
  EXPECT_EQ(index_path(db, root / "Song" / "Tune.logicx" / "a" / "b" / "data", 104),
            IndexOutcome::SessionsChanged);
  EXPECT_EQ(get_session(db, p(root / "Song" / "Tune.logicx"))->modified, 1'900'000'000);

  // A deleted session: row gone, and a change even when there was no row.
  fs::remove(root / "Song" / "mix.rpp");
  EXPECT_EQ(index_path(db, root / "Song" / "mix.rpp", 105), IndexOutcome::SessionsChanged);
  EXPECT_FALSE(get_session(db, p(root / "Song" / "mix.rpp")));
  EXPECT_EQ(index_path(db, root / "never.rpp", 105), IndexOutcome::SessionsChanged);

  // Deleted folders: with catalogued sessions a change, without none.
  fs::remove_all(root / "Folder");
  EXPECT_EQ(index_path(db, root / "Folder", 106), IndexOutcome::SessionsChanged);
  EXPECT_FALSE(get_session(db, p(root / "Folder" / "one.rpp")));
  fs::remove_all(root / "Empty");
  EXPECT_EQ(index_path(db, root / "Empty", 106), IndexOutcome::Unchanged);

  // A new folder inside a project's Audio Files is not scanned.
  write_file(root / "Song" / "Audio Files" / "New" / "x.rpp", "x");
  EXPECT_EQ(index_path(db, root / "Song" / "Audio Files" / "New", 107), IndexOutcome::Unchanged);
  EXPECT_FALSE(get_session(db, p(root / "Song" / "Audio Files" / "New" / "x.rpp")));

  // A new folder holding a project registers it.
  make_project(root / "New", "p2");
  write_file(root / "New" / "a.rpp", "x");
  EXPECT_EQ(index_path(db, root / "New", 108), IndexOutcome::ProjectChanged);
  EXPECT_EQ(get_session(db, p(root / "New" / "a.rpp"))->project_id, "p2");

  // The record removed: the project row goes, its sessions keep their id.
  fs::remove(root / "New" / ".vellora" / "project.json");
  EXPECT_EQ(index_path(db, root / "New" / ".vellora" / "project.json", 109), IndexOutcome::ProjectChanged);
  EXPECT_FALSE(get_project_row(db, "p2"));
  EXPECT_EQ(get_session(db, p(root / "New" / "a.rpp"))->project_id, "p2");

  // A root whose drive is away keeps its rows whatever is reported under it.
  fs::rename(root, dir / "Away");
  EXPECT_EQ(index_path(db, root / "Song" / "Song.rpp", 110), IndexOutcome::Unchanged);
  EXPECT_EQ(index_path(db, root / "Song", 110), IndexOutcome::Unchanged);
  EXPECT_TRUE(get_project_row(db, "p1"));
}

}  // namespace
}  // namespace vellora
