#include "core/library/watch_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "core/catalog/sessions.h"
#include "core/library/scan.h"
#include "platform/folder_watcher.h"
#include "support/scan_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

// A watch thread over one root with short intervals; records the events it sends.
class WatchLoopTest : public test::LibraryFixture {
 protected:
  void start(const fs::path& root, std::vector<fs::path> inboxes = {}) {
    channel = std::make_shared<WatchChannel>();
    try {
      watcher = std::make_unique<FolderWatcher>(channel);
      watcher->watch(root);
      for (const auto& inbox : inboxes) watcher->watch(inbox);
    } catch (const std::system_error& e) {
      watcher.reset();
      why_not = std::string("folder events unavailable here (inotify: ") + e.what() + ")";
      return;
    }
    options.db_path = tmp / "index.sqlite";
    options.inbox_folders = std::move(inboxes);
    options.timings = {200ms, 2000ms, 10000ms};
    options.emit = [this](std::string_view event) {
      std::lock_guard lock(mutex);
      events.emplace_back(event);
      changed.notify_all();
    };
    thread = std::thread([this] { watch_loop(*channel, options); });
  }

  void TearDown() override {
    watcher.reset();  // closes the channel, which ends the loop
    if (thread.joinable()) thread.join();
  }

  // Waits, event by event, until `done` holds on the catalogue.
  bool wait_for(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::unique_lock lock(mutex);
    while (true) {
      // Counted before the check, so an event that lands during the check is not missed.
      size_t seen = events.size();
      lock.unlock();
      bool ok = done();
      lock.lock();
      if (ok) return true;
      if (!changed.wait_until(lock, deadline, [&] { return events.size() > seen; })) return false;
    }
  }

  int count(const std::string& event) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  std::shared_ptr<WatchChannel> channel;
  std::unique_ptr<FolderWatcher> watcher;
  std::string why_not;
  WatchLoopOptions options;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
};

TEST_F(WatchLoopTest, CatalogueFollowsNewChangedMovedAndDeletedSessions) {
  fs::path root = dir / "Lib";
  write_file(root / "Song" / "old.rpp", "x");
  write_file(root / "Song" / "gone.rpp", "x");
  add_root(root, "index");
  ASSERT_EQ(scan_root(db, root, 100).sessions, 2u);
  start(root);
  if (!watcher) GTEST_SKIP() << why_not;

  auto row = [&](const fs::path& path) { return get_session(db, p(path)); };
  write_file(root / "Song" / "new.rpp", "new");
  EXPECT_TRUE(wait_for([&] { return row(root / "Song" / "new.rpp").has_value(); }));

  write_file(root / "Song" / "old.rpp", "changed!");
  EXPECT_TRUE(
      wait_for([&] { return row(root / "Song" / "old.rpp") && row(root / "Song" / "old.rpp")->size == 8; }));

  fs::rename(root / "Song" / "old.rpp", root / "Song" / "renamed.rpp");
  EXPECT_TRUE(
      wait_for([&] { return !row(root / "Song" / "old.rpp") && row(root / "Song" / "renamed.rpp"); }));

  fs::remove(root / "Song" / "gone.rpp");
  EXPECT_TRUE(wait_for([&] { return !row(root / "Song" / "gone.rpp"); }));

  // A new folder, and a session saved into it afterwards.
  fs::create_directories(root / "Fresh" / "Deeper");
  write_file(root / "Fresh" / "Deeper" / "a.als", "x");
  EXPECT_TRUE(wait_for([&] { return row(root / "Fresh" / "Deeper" / "a.als").has_value(); }));
  write_file(root / "Fresh" / "Deeper" / "b.als", "x");
  EXPECT_TRUE(wait_for([&] { return row(root / "Fresh" / "Deeper" / "b.als").has_value(); }));

  // Files in hidden folders and noise files change nothing in the catalogue.
  write_file(root / "Song" / ".vellora" / "history" / "x.rpp", "x");
  write_file(root / "Song" / "x.rpp-bak", "x");
  write_file(root / "Song" / "last.rpp", "x");
  EXPECT_TRUE(wait_for([&] { return row(root / "Song" / "last.rpp").has_value(); }));
  EXPECT_FALSE(row(root / "Song" / ".vellora" / "history" / "x.rpp"));
  EXPECT_GE(count("index-changed"), 1);
  EXPECT_EQ(count("inbox-changed"), 0);
}

TEST_F(WatchLoopTest, InboxChangesAndQuietSavesGiveOnePass) {
  fs::path root = dir / "Lib";
  fs::path inbox = dir / "Downloads";
  fs::create_directories(root);
  fs::create_directories(inbox / ".partial");
  add_root(root, "index");
  std::atomic<int> snapshots = 0;
  options.snapshot = [&](const fs::path&) { ++snapshots; };
  start(root, {inbox});
  if (!watcher) GTEST_SKIP() << why_not;

  // A file in a hidden folder of the inbox still tells the inbox changed.
  write_file(inbox / ".partial" / "x.wav", "x");
  EXPECT_TRUE(wait_for([&] { return count("inbox-changed") >= 1; }));

  // Ten quick saves of one session: one pass, one snapshot.
  int passes_before = count("index-changed");
  for (int i = 0; i < 10; ++i) write_file(root / "Mix.rpp", std::string(i + 1, 'x'));
  EXPECT_TRUE(wait_for([&] {
    return get_session(db, p(root / "Mix.rpp")) && get_session(db, p(root / "Mix.rpp"))->size == 10;
  }));
  EXPECT_EQ(count("index-changed"), passes_before + 1);
  EXPECT_EQ(snapshots, 1);
}

TEST_F(WatchLoopTest, APassThatCantWriteSaysWhat) {
  // A catalogue that takes no writes, as on a full disk.
  fs::path root = dir / "Lib";
  add_root(root, "index");
  write_file(root / "a.rpp", "x");
  db.execute_batch("PRAGMA query_only = ON");
  PassOutcome outcome = run_watch_pass(db, {root / "a.rpp"}, 100, true, options);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->rfind("Vellora couldn't record the change to " + p(root / "a.rpp") + ": ", 0),
            0u)
      << *outcome.failure;
  outcome = run_watch_pass(db, {}, 100, true, options);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->rfind("Scanning " + p(root) + " failed: ", 0), 0u) << *outcome.failure;
  db.execute_batch("PRAGMA query_only = OFF");
  EXPECT_FALSE(run_watch_pass(db, {root / "a.rpp"}, 100, false, options).failure);
}

TEST_F(WatchLoopTest, LostEventsRescanTheRoots) {
  // No watcher here: the test plays the watcher and reports that the system dropped events.
  fs::path root = dir / "Lib";
  write_file(root / "a.rpp", "x");
  add_root(root, "index");
  ASSERT_EQ(scan_root(db, root, 100).sessions, 1u);
  write_file(root / "Unseen" / "b.rpp", "x");
  fs::remove(root / "a.rpp");

  channel = std::make_shared<WatchChannel>();
  options.db_path = tmp / "index.sqlite";
  options.emit = [this](std::string_view event) {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
    changed.notify_all();
  };
  thread = std::thread([this] { watch_loop(*channel, options); });
  channel->push(WatchEvent{{root}, "", true});
  EXPECT_TRUE(wait_for([&] { return get_session(db, p(root / "Unseen" / "b.rpp")).has_value(); }));
  EXPECT_TRUE(wait_for([&] { return !get_session(db, p(root / "a.rpp")).has_value(); }));
  channel->close();
}

}  // namespace
}  // namespace vellora
