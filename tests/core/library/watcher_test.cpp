#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/folder_watcher.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// A watcher over one folder, or the reason the system can't give one.
struct Probe {
  std::shared_ptr<WatchChannel> channel = std::make_shared<WatchChannel>();
  std::unique_ptr<FolderWatcher> watcher;
  std::string why_not;

  explicit Probe(const fs::path& folder) {
    try {
      watcher = std::make_unique<FolderWatcher>(channel);
      watcher->watch(folder);
    } catch (const std::system_error& e) {
      why_not = std::string("folder events unavailable here (inotify: ") + e.what() + ")";
      watcher.reset();
    }
  }

  // Collects reported paths until `done` holds or a generous deadline passes.
  bool wait_for(std::set<fs::path>& seen, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      WatchEvent event;
      if (channel->wait_until(deadline, event) != WatchChannel::Wait::Event) return false;
      for (auto& p : event.paths) seen.insert(p);
    }
    return true;
  }
};

#define SKIP_WITHOUT_WATCHER(probe) \
  if (!(probe).watcher) GTEST_SKIP() << (probe).why_not

TEST(FolderWatcher, ReportsNewChangedMovedAndDeletedFiles) {
  TempDir dir;
  write_file(dir / "Song" / "old.rpp", "a");
  write_file(dir / "Song" / "gone.rpp", "a");
  Probe probe(dir.path());
  SKIP_WITHOUT_WATCHER(probe);

  std::set<fs::path> seen;
  write_file(dir / "Song" / "new.rpp", "new");
  write_file(dir / "Song" / "old.rpp", "changed");
  fs::rename(dir / "Song" / "old.rpp", dir / "Song" / "moved.rpp");
  fs::remove(dir / "Song" / "gone.rpp");
  auto has = [&](const char* name) { return seen.count(dir / "Song" / name) > 0; };
  EXPECT_TRUE(probe.wait_for(
      seen, [&] { return has("new.rpp") && has("old.rpp") && has("moved.rpp") && has("gone.rpp"); }));
}

TEST(FolderWatcher, WatchesFoldersThatAppearLater) {
  TempDir dir;
  Probe probe(dir.path());
  SKIP_WITHOUT_WATCHER(probe);

  std::set<fs::path> seen;
  fs::create_directories(dir / "Client" / "Album");
  ASSERT_TRUE(probe.wait_for(seen, [&] { return seen.count(dir / "Client") > 0; }));
  // Once the new folders are watched, a file written deep inside them is reported.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (probe.watcher->watched_folders() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  write_file(dir / "Client" / "Album" / "mix.als", "x");
  EXPECT_TRUE(probe.wait_for(seen, [&] { return seen.count(dir / "Client" / "Album" / "mix.als") > 0; }));

  // A folder moved in from outside is watched too, and a folder moved out is forgotten.
  TempDir outside;
  write_file(outside / "Moved" / "Deep" / "a.txt", "x");
  fs::rename(outside / "Moved", dir / "Moved");
  ASSERT_TRUE(probe.wait_for(seen, [&] { return seen.count(dir / "Moved") > 0; }));
  write_file(dir / "Moved" / "Deep" / "b.rpp", "x");
  EXPECT_TRUE(probe.wait_for(seen, [&] { return seen.count(dir / "Moved" / "Deep" / "b.rpp") > 0; }));
  size_t before = probe.watcher->watched_folders();
  fs::rename(dir / "Moved", outside / "Back");
  EXPECT_TRUE(probe.wait_for(seen, [&] { return probe.watcher->watched_folders() == before - 2; }));
}

// Waits until `done` holds or a generous deadline passes.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(FolderWatcher, LeavesOutSkippedFoldersAndLetsGoOfOneFolderAlone) {
  TempDir dir;
  write_file(dir / "A" / "Keep" / "x.rpp", "x");
  write_file(dir / "A" / "node_modules" / "pkg" / "index.js", "x");
  write_file(dir / "B" / "Sub" / "y.rpp", "x");
  Probe probe(dir / "B");
  SKIP_WITHOUT_WATCHER(probe);
  FolderFilter skip = [](const fs::path& folder) { return folder.filename() == "node_modules"; };
  probe.watcher->watch(dir / "A", skip);
  // B, B/Sub, A and A/Keep: files and the skipped folder's tree are not watched.
  EXPECT_EQ(probe.watcher->watched_folders(), 4u);

  // The filter holds for folders that appear later too.
  fs::create_directories(dir / "A" / "Keep" / "node_modules" / "deep");
  fs::create_directories(dir / "A" / "New");
  EXPECT_TRUE(eventually([&] { return probe.watcher->watched_folders() == 5; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probe.watcher->watched_folders(), 5u);

  EXPECT_TRUE(probe.watcher->watching(dir / "A"));
  probe.watcher->unwatch(dir / "A");
  EXPECT_FALSE(probe.watcher->watching(dir / "A"));
  EXPECT_TRUE(probe.watcher->watching(dir / "B"));
  EXPECT_EQ(probe.watcher->watched_folders(), 2u);
  // B still reports its changes.
  std::set<fs::path> seen;
  write_file(dir / "B" / "Sub" / "z.rpp", "x");
  EXPECT_TRUE(probe.wait_for(seen, [&] { return seen.count(dir / "B" / "Sub" / "z.rpp") > 0; }));

  // A folder that goes away loses its watch, so it is known to need watching again.
  fs::remove_all(dir / "B");
  EXPECT_TRUE(eventually([&] { return !probe.watcher->watching(dir / "B"); }));
}

TEST(FolderWatcher, MissingFolderCannotBeWatchedAndDroppingClosesTheChannel) {
  TempDir dir;
  auto channel = std::make_shared<WatchChannel>();
  std::unique_ptr<FolderWatcher> watcher;
  try {
    watcher = std::make_unique<FolderWatcher>(channel);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "folder events unavailable here (inotify: " << e.what() << ")";
  }
  EXPECT_THROW(watcher->watch(dir / "missing"), std::system_error);
  write_file(dir / "file.txt", "x");
  EXPECT_THROW(watcher->watch(dir / "file.txt"), std::system_error);
  watcher.reset();
  WatchEvent event;
  EXPECT_EQ(channel->wait_until(std::chrono::steady_clock::now() + 20s, event), WatchChannel::Wait::Closed);
}

}  // namespace
}  // namespace vellora
