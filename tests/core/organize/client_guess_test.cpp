// The client guess as a table: path, root, where the walk starts and the home folder.
#include "core/organize/client_guess.h"

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

TEST(ClientGuess, Table) {
  struct Case {
    const char* path;
    std::optional<RootRef> root;
    bool from_parent;
    std::optional<std::string> home;
    const char* want;
  };
  const std::optional<std::string> ana = "/Users/ana";
  const RootRef lib{"/Volumes/Lib", "library"};
  const RootRef index{"/Volumes/Lib", "index"};
  const Case cases[] = {
      // A client container names the client, whatever the other folders are called.
      {"/Users/ana/Clients/Acme/Song One", std::nullopt, false, ana, "Acme"},
      {"/Volumes/X/ARTISTS/McKay/Old Stuff/2021", std::nullopt, true, ana, "McKay"},
      // A container word at the end gives nothing by itself; the walk then finds the folder.
      {"/Users/ana/Clients", std::nullopt, false, ana, "Clients"},
      // The first folder inside a library root.
      {"/Volumes/Lib/Acme/Blue Hour", lib, true, ana, "Acme"},
      {"/Volumes/Lib/Blue Hour", lib, false, ana, "Blue Hour"},
      {"/Volumes/Lib/Blue Hour", lib, true, ana, ""},
      {"/Volumes/Lib/Blue Hour/Take", index, true, ana, "Blue Hour"},
      // Walking up: at most two folders, stopping at home, the root and "/".
      {"/Users/ana/Music/Acme/Blue Hour", std::nullopt, true, ana, "Acme"},
      {"/Users/ana/Music/Blue Hour", std::nullopt, true, ana, ""},
      {"/Users/ana/Acme", std::nullopt, false, ana, "Acme"},
      {"/Users/ana/Desktop", std::nullopt, false, ana, ""},
      {"/Volumes/Ext/Acme/Old Stuff/2021/Mixes", std::nullopt, false, ana, ""},
      {"/Work/Acme Records", std::nullopt, false, ana, "Acme Records"},
      {"/Work/Acme Demos", std::nullopt, false, ana, ""},
      {"/Work/Mix 2", std::nullopt, false, ana, ""},
      {"/Work/Night Drive", std::nullopt, false, ana, ""},
      {"/Work/X", std::nullopt, false, ana, ""},
      {"/Acme", std::nullopt, false, ana, "Acme"},
      {"/", std::nullopt, false, ana, ""},
      // The account's own name is generic, in any ASCII case.
      {"/Volumes/Backups/ANA", std::nullopt, false, ana, ""},
      // Without a home folder only the root and "/" stop the walk.
      {"/Users/ana", std::nullopt, false, std::nullopt, "ana"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess_client(c.path, c.root, c.from_parent, c.home), c.want) << c.path;
  }
}

}  // namespace
}  // namespace vellora::test
