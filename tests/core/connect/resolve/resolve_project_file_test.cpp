// Which ".drp" file belongs to the project Resolve reports by name.
#include "core/connect/resolve/resolve_project_file.h"

#include <gtest/gtest.h>

#include "core/catalog/projects.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

using test::CatalogueFixture;

SessionRow drp(const std::string& path, int64_t modified) {
  SessionRow row = test::session_row(path, modified);
  row.daw = "resolve";
  return row;
}

TEST(ResolveProjectFile, NewestCataloguedFileOfTheNameElseTheProjectsSessionsFolder) {
  CatalogueFixture catalogue;
  SessionRow other_daw = test::session_row("/lib/Film/Film.rpp", 900);
  upsert_sessions(catalogue.db,
                  {drp("/lib/Film/Film_v3.drp", 200), drp("/lib/Film/Film_v12.drp", 100),
                   drp("/lib/Ad/Ad.drp", 50), other_daw},
                  1);
  upsert_project(catalogue.db, "/lib/Mix", test::project_meta("p-1", "mix: final/2"), 1);
  ProjectMeta elsewhere = test::project_meta("p-2", "Escape");
  elsewhere.sessions_folder = "../outside";
  upsert_project(catalogue.db, "/lib/Escape", elsewhere, 1);

  struct Case {
    const char* reported;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"film", "/lib/Film/Film_v3.drp"},  // modified last, not the highest version
      {"  AD ", "/lib/Ad/Ad.drp"},       {"Mix: Final/2", "/lib/Mix/02_Sessions/Mix- Final-2.drp"},
      {"Escape", std::nullopt},  // a sessions folder outside the project is never used
      {"Unknown", std::nullopt},         {" ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(find_resolve_project_file(catalogue.db, c.reported).path, c.path);
  }
  EXPECT_EQ(dash_reserved_chars(R"(a/b\c:d*e?f"g<h>i|j é)"), "a-b-c-d-e-f-g-h-i-j é");
}

// Names like "Trailer" repeat across clients: the newest file of the name across all of them
// would put one client's project into another's folder.
TEST(ResolveProjectFile, ANameInSeveralFoldersIsTakenOnlyFromTheFolderRecordedForIt) {
  CatalogueFixture catalogue;
  upsert_sessions(catalogue.db,
                  {drp("/lib/Acme/Trailer/Sessions/Trailer_v004.drp", 100),
                   drp("/lib/Zeta/Trailer/Sessions/Trailer_v002.drp", 900),
                   drp("/lib/Zeta/Trailer/Sessions/Trailer_v001.drp", 50)},
                  1);
  upsert_project(catalogue.db, "/lib/Acme/Promo", test::project_meta("p-1", "Promo"), 1);
  upsert_project(catalogue.db, "/lib/Zeta/Promo", test::project_meta("p-2", "Promo"), 1);

  auto found = find_resolve_project_file(catalogue.db, "Trailer");
  EXPECT_FALSE(found.path);
  EXPECT_EQ(found.alike,
            (std::vector<std::string>{"/lib/Acme/Trailer/Sessions", "/lib/Zeta/Trailer/Sessions"}));
  EXPECT_EQ(resolve_projects_alike_message("Trailer", found.alike),
            "Vellora can't tell which \u201cTrailer\u201d Resolve has open: there is one in "
            "/lib/Acme/Trailer/Sessions and one in /lib/Zeta/Trailer/Sessions. Give one of them another name "
            "in Resolve, so Vellora can tell them apart.");

  // The folder recorded for the project open in Resolve decides, even against a newer file elsewhere.
  EXPECT_EQ(find_resolve_project_file(catalogue.db, "Trailer", "/lib/Acme/Trailer/Sessions").path,
            "/lib/Acme/Trailer/Sessions/Trailer_v004.drp");
  EXPECT_EQ(find_resolve_project_file(catalogue.db, "Trailer", "/lib/New/Sessions").path,
            "/lib/New/Sessions/Trailer.drp");

  // Two catalogued projects of one name and no file yet: the same.
  found = find_resolve_project_file(catalogue.db, "Promo");
  EXPECT_FALSE(found.path);
  EXPECT_EQ(found.alike.size(), 2u);
}

}  // namespace
}  // namespace vellora
