#pragma once
// An application without windows that records the events it is asked to send, for tests
// of threads that report through events.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"

namespace vellora::test {

class RecordingApp : public App {
 public:
  explicit RecordingApp(AppState& state) { set_state(&state); }
  void emit(std::string_view name, const Json& payload, EventTarget) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    changed_.notify_all();
  }
  void run_on_main(std::function<void()> work) override { work(); }
  void show_main_window() override {}
  void hide_assistant_window() override {}
  void set_window_visible(std::string_view, bool) override {}
  bool window_visible(std::string_view) const override { return false; }
  GlobalShortcuts& shortcuts() override { throw std::logic_error("unused"); }

  // Waits until `count` events were sent in all; returns their names.
  std::vector<std::string> wait_events(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    return names_locked();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return names_locked();
  }
  // The payload of the first event named `name` that `accept` takes, waiting up to `timeout`.
  template <typename Accept>
  std::optional<Json> wait_for(std::string_view name, Accept accept,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& [n, payload] : events_) {
        if (n == name && accept(payload)) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 protected:
  void exit_now(int) override {}
  void hide_all_windows() override {}

 private:
  std::vector<std::string> names_locked() const {
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.first);
    return names;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace vellora::test
