/*
 * Holds the answers a shell without windows falls back on, the deferred exit, and two event
 * senders. An exit request goes ahead at once when no long file operation is running; otherwise
 * the windows are hidden and a detached thread polls `busy`, then has the main thread check again,
 * until the exit goes through.
 */
#include "app/app.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/app_state.h"
#include "app/threads.h"
#include "core/base/error.h"

namespace vellora {

AppState& App::state() const {
  if (state_ == nullptr) throw std::logic_error("the application state is used before setup stored it");
  return *state_;
}

std::optional<std::filesystem::path> App::resource_dir() const {
  return std::nullopt;
}

bool App::has_window(std::string_view) const {
  return false;
}

std::optional<bool> App::window_focused(std::string_view) {
  return std::nullopt;
}

std::optional<bool> App::window_minimized(std::string_view) {
  return std::nullopt;
}

std::optional<bool> App::window_shown(std::string_view) {
  return std::nullopt;
}

void App::minimize_window(std::string_view label) {
  throw Error(std::string(label) + " window missing");
}

std::optional<MonitorFrame> App::assistant_monitor() {
  return std::nullopt;
}

void App::set_assistant_frame(PanelSize, std::optional<PhysicalPoint>) {
  throw Error("assistant window missing");
}

void App::raise_assistant() {
  throw Error("assistant window missing");
}

void App::request_exit() {
  on_exit_requested(false);
}

bool App::on_exit_requested(bool from_idle_wait) {
  // `has_state` is tested first because `state` throws before setup has stored anything; a quit
  // that early simply exits with code 0.
  if (!has_state() || state().busy.load() == 0) {
    exit_now(0);
    return true;
  }
  // Work started again before the waiting thread's own request: it keeps waiting, so the
  // program never stays behind hidden with nobody left to end it.
  if (from_idle_wait) return false;
  // `exchange` answers the old value, so just the first deferred request hides the windows and
  // starts a waiting thread; repeated requests stop here.
  if (state().quitting.exchange(true)) return false;
  hide_all_windows();
  spawn_detached([this] { quit_when_idle(); });
  return false;
}

void App::quit_when_idle() {
  for (;;) {
    while (state().busy.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Shared because `std::function` needs a copyable callable and a promise can only be moved.
    auto asked = std::make_shared<std::promise<bool>>();
    auto answer = asked->get_future();
    run_on_main([this, asked] { asked->set_value(on_exit_requested(true)); });
    // False means `busy` rose between the poll and the main thread's check, so polling resumes.
    if (answer.get()) return;
  }
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool emit_to_all_windows(App& app, std::string_view name, std::string_view text) {
  if (!is_valid_event_name(name)) return false;
  app.emit(name, Json(std::string(text)), EventTarget::All);
  return true;
}

void emit_index_changed(App& app) {
  app.emit("index-changed", nullptr, EventTarget::All);
}

}  // namespace vellora
