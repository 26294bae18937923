// The shell's pieces that need no running program: shortcut texts, the task pool, and the
// exit that waits for long work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/shell/file_drop.h"
#include "app/shell/host.h"
#include "app/task_pool.h"
#include "platform/global_shortcut.h"
#include "support/temp_dir.h"

namespace vellora {

TEST(FileDrop, ReadsTheLocalPathsOfAUriList) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"file:///home/me/Take%201.wav\r\nfile:///home/me/%C3%A9t%C3%A9%23.aif\r\n",
       {"/home/me/Take 1.wav", "/home/me/\xC3\xA9t\xC3\xA9#.aif"}},
      // Comments, web addresses and files on other hosts are no local files.
      {"# dragged from a browser\r\nhttps://example.com/a.wav\r\nfile://nas/share/b.wav\r\n"
       "file://localhost/tmp/c.wav\r\n",
       {"/tmp/c.wav"}},
      {"file:///no/line/end.wav", {"/no/line/end.wav"}},
      {"", {}},
  };
  for (const auto& [text, paths] : cases) EXPECT_EQ(paths_from_uri_list(text), paths) << text;
  EXPECT_EQ(file_drag_payload("drop", {"/a b"}).dump(), R"({"kind":"drop","paths":["/a b"]})");
}

TEST(ShortcutText, AcceptsTheFrontEndsAcceleratorTexts) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"Control+Alt+Space", "<Control><Alt>space"},
      {"Control+Shift+K", "<Control><Shift>k"},
      {"Alt+F12", "<Alt>F12"},
      {"Super+Enter", "<Super>Return"},
      {"CommandOrControl+Shift+Digit5", "<Control><Shift>5"},
      {"Control++", "<Control>plus"},
      {"control+alt+space", "<Control><Alt>space"},
      {"F5", "F5"},
      // What the front end records: modifiers in its order, then the key's code.
      {"Control+Alt+Shift+Super+KeyA", "<Control><Alt><Shift><Super>a"},
      {"Alt+Backquote", "<Alt>grave"},
      {"Control+Numpad7", "<Control>KP_7"},
      {"Shift+ArrowLeft", "<Shift>Left"},
  };
  for (const auto& [text, accelerator] : good) EXPECT_EQ(shortcut_accelerator(text), accelerator) << text;
  for (const char* bad : {"", "not a shortcut", "Control+", "Control+Alt", "Control+Control+K", "K+Control",
                          "Alt+F25", "Control+Alt+Space+X", "Hyper+K", "+K"}) {
    EXPECT_FALSE(is_valid_shortcut(bad)) << bad;
  }
}

TEST(TaskPool, ALongJobNeverHoldsUpAShortOne) {
  TaskPool pool(1, std::chrono::milliseconds(50));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> short_done;
  for (int i = 0; i < 3; ++i) pool.submit([released] { released.wait(); });
  pool.submit([&] { short_done.set_value(); });
  EXPECT_EQ(short_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  // Threads beyond the one it keeps end once idle.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.thread_count() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
}

namespace {

class FakeApp : public App {
 public:
  explicit FakeApp(AppState& state) { set_state(&state); }
  void emit(std::string_view, const Json&, EventTarget) override {}
  void run_on_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
    queued_.notify_all();
  }
  // Runs queued main-thread work until `done` holds or the deadline passes.
  bool pump_until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        queued_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !main_queue_.empty(); });
        if (main_queue_.empty()) continue;
        work = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      work();
    }
    return done();
  }
  bool wait_queued() {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, std::chrono::seconds(30), [&] { return !main_queue_.empty(); });
  }
  void show_main_window() override {}
  void hide_assistant_window() override {}
  void set_window_visible(std::string_view, bool) override {}
  bool window_visible(std::string_view) const override { return !hidden; }
  GlobalShortcuts& shortcuts() override { throw std::logic_error("unused"); }

  std::atomic<int> exits{0};
  std::atomic<bool> hidden{false};

 protected:
  void exit_now(int) override { ++exits; }
  void hide_all_windows() override { hidden = true; }

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> main_queue_;
};

}  // namespace

TEST(DeferredExit, WaitsForLongWorkAndKeepsWaitingWhenWorkStartsAgain) {
  test::TempDir dir;
  AppState state(dir.path(), open_catalogue(dir / "index.sqlite"), "127.0.0.1:31416");
  FakeApp app(state);

  app.request_exit();
  EXPECT_EQ(app.exits, 1) << "nothing running: the exit goes ahead";

  auto first = std::make_unique<BusyGuard>(state);
  app.request_exit();
  app.request_exit();
  EXPECT_EQ(app.exits, 1);
  EXPECT_TRUE(app.hidden);
  EXPECT_TRUE(state.quitting);

  // Work starts again just as the waiting thread asks to exit: that request is refused and
  // the thread goes on waiting instead of leaving a hidden program behind.
  first.reset();
  ASSERT_TRUE(app.wait_queued());
  auto second = std::make_unique<BusyGuard>(state);
  int handled = 0;
  app.pump_until([&] { return handled++ == 1; });
  EXPECT_EQ(app.exits, 1);
  second.reset();
  EXPECT_TRUE(app.pump_until([&] { return app.exits > 1; }));
}

}  // namespace vellora

namespace vellora {

// A key holding a character that a URL, a header or the server's decoding changes (the server
// percent-decodes header values) was refused when sent as printed, now and then.
TEST(InvokeKey, EveryKeyIsMadeOfCharactersThatTravelAsTheyAre) {
  std::set<std::string> seen;
  for (int start = 0; start < 200; ++start) {
    std::string key = make_invoke_key();
    EXPECT_EQ(key.size(), 32u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_TRUE(seen.insert(key).second) << "a key came twice: " << key;
  }
  struct Case {
    std::string_view given;
    bool accepted;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789abcdef0123456789abcdeF", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_matches("0123456789abcdef0123456789abcdef", c.given), c.accepted) << c.given;
  EXPECT_FALSE(key_matches("", ""));
}

}  // namespace vellora
