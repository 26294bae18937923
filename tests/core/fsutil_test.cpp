#include "core/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "platform/xattr.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

TEST(Xattr, TellsAMissingAttributeFromOtherFailuresAndDoesNotFollowLinks) {
  test::TempDir dir;
  if (!test::supports_user_xattrs(dir.path())) GTEST_SKIP() << "this file system takes no user. attributes";
  auto file = dir / "f";
  test::write_file(file, "x");
  EXPECT_EQ(read_xattr(file, "user.none"), std::nullopt);
  write_xattr(file, "user.xdg.tags", "a,b");
  write_xattr(file, "user.empty", "");
  EXPECT_EQ(read_xattr(file, "user.xdg.tags"), "a,b");
  EXPECT_EQ(read_xattr(file, "user.empty"), "");
  auto names = list_xattrs(file);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"user.empty", "user.xdg.tags"}));
  EXPECT_TRUE(remove_xattr(file, "user.empty"));
  EXPECT_FALSE(remove_xattr(file, "user.empty"));

  EXPECT_THROW(read_xattr(dir / "missing", "user.x"), std::system_error);
  EXPECT_THROW(list_xattrs(dir / "missing"), std::system_error);

  // Through a link the link itself is asked, not its target (Linux refuses user. on links).
  std::filesystem::create_symlink(file, dir / "link");
  EXPECT_EQ(read_xattr(dir / "link", "user.xdg.tags"), std::nullopt);
  EXPECT_THROW(write_xattr(dir / "link", "user.x", "1"), std::system_error);
}

}  // namespace
}  // namespace vellora
