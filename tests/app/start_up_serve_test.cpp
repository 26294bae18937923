// What the program refuses to start on: a home folder that isn't a whole path, and a lock file
// that can't keep a second program off the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

// Runs `vellora --serve` in `folder` with HOME set to `home` until it ends (20 s at most);
// returns its exit code and what it wrote on standard error.
std::pair<int, std::string> start_in(const fs::path& folder, const std::string& home) {
  fs::path err = folder / "stderr.txt";
  std::string command = "cd '" + folder.string() + "' && env -u XDG_DATA_HOME HOME='" + home +
                        "' ASAN_OPTIONS=detect_leaks=0 timeout 20 '" + vellora_binary().string() +
                        "' --serve >/dev/null 2>'" + err.string() + "'";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

TEST(StartUp, ARelativeHomeIsRefusedAndNothingIsMadeWhereTheProgramRuns) {
  TempDir dir;
  auto [code, err] = start_in(dir.path(), "relhome");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(
      err,
      "Failed to setup app: error encountered during setup hook: no home folder: HOME is \"relhome\", not a "
      "full path\n");
  EXPECT_FALSE(fs::exists(dir / "relhome"));
}

// A lock file that is a link, a folder or a pipe can't be held for certain: the program refuses
// to start and says what is wrong with the lock file, and leaves it as it was.
TEST(StartUp, ALockFileThatIsntAPlainFileRefusesTheStart) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data = home / ".local" / "share" / "app.vellora.desktop";
  fs::path lock = data / "vellora.lock";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"link", [&] { fs::create_symlink(dir / "elsewhere.lock", lock); }, "is a link, not a file"},
      {"folder", [&] { fs::create_directory(lock); }, "is a folder, not a file"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "is not a plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    fs::create_directories(data);
    c.make();
    auto [code, err] = start_in(dir.path(), home.string());
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "vellora: Vellora can't make sure it runs alone on the data folder " + data.string() +
                       ": its lock file " + lock.string() + " " + c.says + ".\n");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.lock"));
    EXPECT_FALSE(fs::exists(data / "index.sqlite"));
  }
}

}  // namespace
}  // namespace vellora::test
