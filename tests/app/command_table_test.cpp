#include "app/dispatch/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "app/dispatch/command_bodies.h"

namespace vellora {
namespace {

// A body listed under a name the table doesn't have would leave its command unavailable
// without a word; a name listed twice would make one of the bodies dead code.
TEST(CommandTable, EveryBodyNamesOneCommandOnce) {
  std::set<std::string_view> seen;
  for (const CommandBodyEntry& entry : command_bodies()) {
    EXPECT_NE(find_command(entry.name), nullptr) << entry.name;
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name << " is listed twice";
    if (const CommandSpec* row = find_command(entry.name)) {
      EXPECT_EQ(row->body, entry.body);
    }
  }
}

}  // namespace
}  // namespace vellora
