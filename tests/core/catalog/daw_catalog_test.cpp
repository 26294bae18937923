#include <gtest/gtest.h>

#include "core/catalog/daw_counts.h"
#include "core/catalog/sessions.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

TEST(DawCatalog, CountsAndRunningPerDaw) {
  test::CatalogueFixture f;
  auto empty = daw_catalog_json(session_counts_by_daw(f.db), {});
  ASSERT_EQ(empty.size(), 13u);
  for (const auto& entry : empty) EXPECT_EQ(entry["sessions"], 0);

  for (int i = 0; i < 5; ++i)
    upsert_session(f.db, test::session_row("/a/" + std::to_string(i) + ".rpp", i), 1);
  auto resolve = test::session_row("/a/x.drp", 1);
  resolve.daw = "resolve";
  upsert_session(f.db, resolve, 1);
  auto odd = test::session_row("/a/y.xyz", 1);
  odd.daw = "mystery";
  upsert_session(f.db, odd, 1);

  auto list = daw_catalog_json(session_counts_by_daw(f.db), {"reaper", "ableton"});
  ASSERT_EQ(list.size(), 13u);
  int total = 0;
  for (const auto& entry : list) {
    total += entry["sessions"].get<int>();
    std::string key = entry["info"]["key"];
    EXPECT_EQ(entry["running"], key == "reaper" || key == "ableton") << key;
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"info", "running", "sessions"}));
  }
  EXPECT_EQ(total, 6);
  EXPECT_EQ(list[0]["info"]["key"], "reaper");
  EXPECT_EQ(list[0]["sessions"], 5);
  EXPECT_EQ(list[12]["info"]["id"], "garage-band");
}

}  // namespace
}  // namespace vellora
