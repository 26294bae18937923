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
    EXPECT_EQ(find_resolve_project_file(catalogue.db, c.reported), c.path);
  }
  EXPECT_EQ(dash_reserved_chars(R"(a/b\c:d*e?f"g<h>i|j é)"), "a-b-c-d-e-f-g-h-i-j é");
}

}  // namespace
}  // namespace vellora
