// Installing the REAPER bridge: the managed block in REAPER's startup script next to the
// user's own lines, and the script with the bridge folder filled in.
#include "core/connect/reaper/reaper_bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/message_of.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/unprivileged.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// A managed block found in the text is replaced where it stands, and text without one gets the
// block at its end. The block counts as found only when an end marker follows a begin marker, so
// the last two cases, with a lone end marker and with the markers the wrong way round, keep their
// text and gain a block.
TEST(ReaperBridgeInstall, TheManagedBlockReplacesItsOldSelfOrIsAppended) {
  std::string block = std::string(kStartupBegin) + "\ndofile([[/new/Vellora_Bridge.lua]])\n" +
                      std::string(kStartupEnd) + "\n";
  EXPECT_EQ(startup_block("/new/Vellora_Bridge.lua"), block);
  // Has no newline after its end marker, so one case can put "\nafter()" behind it and another can
  // let the file stop right there. Both must come out with exactly one newline after the new
  // block.
  std::string old_block = std::string(kStartupBegin) + "\ndofile([[/old.lua]])\n" + std::string(kStartupEnd);
  struct Case {
    std::string old_text;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"", block},
           {"mine()", "mine()\n" + block},
           {"mine()\n", "mine()\n" + block},
           {"before()\n" + old_block + "\nafter()\n", "before()\n" + block + "after()\n"},
           {"before()\n" + old_block, "before()\n" + block},
           {std::string(kStartupEnd) + "\nmine()\n", std::string(kStartupEnd) + "\nmine()\n" + block},
           {std::string(kStartupEnd) + "\n" + std::string(kStartupBegin) + "\n",
            std::string(kStartupEnd) + "\n" + std::string(kStartupBegin) + "\n" + block},
       }) {
    EXPECT_EQ(merge_startup_block(c.old_text, block), c.want) << c.old_text;
    // Installing again leaves one block, and from then on the same file.
    std::string twice = merge_startup_block(c.want, block);
    // The second merge is compared with a third and not with c.want: in the last case the stray
    // begin marker now stands before a complete block, so the second merge may take both as one
    // old block.
    EXPECT_EQ(merge_startup_block(twice, block), twice) << c.old_text;
    // The first and the last match are at the same place only if the text holds a single dofile
    // line.
    EXPECT_EQ(twice.find("dofile("), twice.rfind("dofile(")) << twice;
  }
}

TEST(ReaperBridgeInstall, InstallsAndReinstallsKeepingTheUsersLinesAndMode) {
  test::TempDir dir;
  fs::path resource = dir / "REAPER";
  fs::path bridge = dir / "data" / "bridge" / "reaper";
  // The resource folder doesn't exist at this point. Installing has to stop with advice instead of
  // creating a folder that REAPER doesn't use.
  EXPECT_EQ(test::message_of([&] { install_reaper_bridge_files(resource, bridge); }),
            "REAPER's resource folder was not found at " + resource.string() +
                ". Open REAPER once, or choose the folder in Settings.");
  fs::path startup = resource / "Scripts" / "__startup.lua";
  // The user's last line has no newline, so the install must add one, or the begin marker would
  // end up on the user's own line.
  test::write_file(startup, "-- mine\nreaper.ShowConsoleMsg('hi')");
  ::chmod(startup.c_str(), 0640);
  // A startup script alone, without the managed block, doesn't count as an install.
  EXPECT_FALSE(reaper_bridge_installed(resource));

  auto files = install_reaper_bridge_files(resource, bridge);
  EXPECT_EQ(files.script_path, resource / "Scripts" / "Vellora" / "Vellora_Bridge.lua");
  EXPECT_EQ(files.startup_path, startup);
  std::string script = test::read_file(files.script_path);
  // The placeholder must be gone and the folder must stand in its place as a Lua long string.
  EXPECT_EQ(script.find("{{BRIDGE_DIR}}"), std::string::npos);
  EXPECT_NE(script.find("[[" + bridge.string() + "]]"), std::string::npos);
  std::string want = "-- mine\nreaper.ShowConsoleMsg('hi')\n" + startup_block(files.script_path);
  EXPECT_EQ(test::read_file(startup), want);
  struct stat st {};
  ASSERT_EQ(::stat(startup.c_str(), &st), 0);
  // The script is rewritten with new content, but its permission bits have to stay those set
  // above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(reaper_bridge_installed(resource));

  // Text added behind the block must stay behind it: reinstalling replaces the block in place and
  // doesn't move it to the end.
  test::write_file(startup, test::read_file(startup) + "-- after\n");
  install_reaper_bridge_files(resource, bridge);
  EXPECT_EQ(test::read_file(startup), want + "-- after\n");

  // The startup block is still there, so this shows that the script file is needed too.
  fs::remove(files.script_path);
  EXPECT_FALSE(reaper_bridge_installed(resource));

  // The script holds the bridge folder between [[ and ]], and a "]]" inside the path would end
  // that string early. Such a folder is refused.
  EXPECT_EQ(test::message_of([&] { install_reaper_bridge_files(resource, dir / "a]]b"); }),
            "Unsupported bridge folder path");
}

// A Lua long string ends at the first closing bracket of its own level, so the level has to be one
// that the path doesn't contain. "a]=]b]]" holds the closers of levels 0 and 1, which leaves [==[
// as the first usable opener.
TEST(ReaperBridgeInstall, TheStartupLineLoadsTheScriptWhateverBracketsItsPathHolds) {
  ASSERT_TRUE(test::installed({"lua5.4"}));
  test::TempDir dir;
  for (const char* folder : {"REAPER", "a]]b", "a]=]b]]", "ends]", "x]==]"}) {
    SCOPED_TRACE(folder);
    const fs::path resource = dir / folder;
    fs::create_directories(resource / "Scripts");
    test::write_file(resource / "Scripts/__startup.lua", "mine = true\n");
    auto files = install_reaper_bridge_files(resource, dir / "bridge");
    // REAPER runs the startup script; what it would load is written out instead.
    const fs::path loaded = dir / "loaded.txt";
    // Code given with -e runs before the script and shares its globals, so the startup script
    // calls this dofile instead of the real one. The Lua text uses single quotes because the shell
    // command puts it in double quotes.
    const std::string lua = "dofile = function(path) local f = io.open(" + lua_long_string(loaded.string()) +
                            ", 'w') f:write(path) f:close() end";
    const std::string command = "lua5.4 -e \"" + lua + "\" '" + files.startup_path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(files.startup_path);
    EXPECT_EQ(test::read_file(loaded), files.script_path.string());
  }
}

// The file may be written but not read. An installer that took the failed read for an empty file
// would replace the user's lines with the block alone.
TEST(ReaperBridgeInstall, AStartupScriptThatCannotBeReadIsLeftAlone) {
  test::TempDir dir(test::kReachableBase);
  fs::path resource = dir / "REAPER";
  fs::path startup = resource / "Scripts" / "__startup.lua";
  test::write_file(startup, "secret()\n");
  ::chmod(startup.c_str(), 0200);
  test::give_to_body(dir.path(), startup);
  // Root may read a file whatever its mode says, so the install has to run without those rights
  // for the read to fail.
  EXPECT_TRUE(test::as_unprivileged([&] {
    return test::message_of([&] { install_reaper_bridge_files(resource, dir / "bridge"); })
        .starts_with("reading " + startup.string());
  }));
  ::chmod(startup.c_str(), 0600);
  EXPECT_EQ(test::read_file(startup), "secret()\n");
}

}  // namespace
}  // namespace vellora
