#include "app/live/assistant_focus.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/commands/assistant.h"
#include "app/live/live_state.h"

namespace vellora {
namespace {

constexpr auto kFocusInterval = std::chrono::milliseconds(350);

std::string debug_form(const std::optional<bool>& answer) {
  if (!answer) return "Err(\"the window system gave no answer\")";
  return *answer ? "Ok(true)" : "Ok(false)";
}

}  // namespace

FocusStep PresenceTracker::pass(const FocusReading& r) {
  FocusStep step;
  bool focused = r.main_focused.value_or(false);
  step.main_came_forward = focused && !main_was_focused_;
  main_was_focused_ = focused;

  // A failed second question counts as not away: only a plain no does.
  step.away =
      r.hidden || (r.main_focused_again == std::optional<bool>(false) && !r.assistant_focused && !r.dialog);
  away_passes_ = step.away ? away_passes_ + 1 : 0;
  bool left = r.hidden || away_passes_ >= 2;

  // Typing into the panel itself is working in Vellora but is not coming back to the main
  // window: the panel stays as it is instead of hiding under the producer's fingers.
  if (r.assistant_focused && !r.hidden) return step;
  if (left == (presence_ == Presence::left) && presence_ != Presence::undecided) return step;
  if (step.away && !left) return step;
  if (presence_ == Presence::undecided && !left) {
    presence_ = Presence::present;
    return step;
  }
  if (left) {
    presence_ = Presence::left;
    step.leaves = true;
  } else {
    presence_ = Presence::present;
    step.comes_back = true;
  }
  return step;
}

void run_focus_pass(App& app, PresenceTracker& tracker, const std::function<int64_t()>& now) {
  try {
    if (!app.has_window("main")) return;
    FocusReading reading;
    reading.main_focused = app.window_focused("main");
    bool minimized = app.window_minimized("main").value_or(false);
    reading.hidden = minimized || !app.window_shown("main").value_or(true);
    reading.assistant_focused =
        app.has_window("assistant") && app.window_focused("assistant").value_or(false);
    reading.dialog = app.state().dialog_open.load(std::memory_order_relaxed);
    reading.main_focused_again = app.window_focused("main");
    FocusStep step = tracker.pass(reading);

    if (step.main_came_forward) {
      int64_t at = now();
      update_live_state(app, [at](LiveState& live) { live.vellora_front_at = at; });
    }
    if (std::getenv("VELLORA_DEBUG_FOCUS") != nullptr) {
      std::string line = "focus: main=" + debug_form(app.window_focused("main")) +
                         " assistant=" + (reading.assistant_focused ? "true" : "false") +
                         " hidden=" + (reading.hidden ? "true" : "false") +
                         " dialog=" + (reading.dialog ? "true" : "false") +
                         " away=" + (step.away ? "true" : "false") + "\n";
      std::fputs(line.c_str(), stderr);
    }
    if (!step.leaves && !step.comes_back) return;

    std::string behaviour = read_assistant_behaviour(app.state());
    if (behaviour != "auto") return;
    if (step.leaves) {
      bool shown = app.has_window("assistant") && app.window_shown("assistant").value_or(false);
      if (shown) return;
      try {
        show_assistant_mode(app, "dot");
      } catch (const std::exception&) {
        // The page still hears of the arrival; the next leave tries the window again.
      }
      app.emit("assistant-arrive", nullptr, EventTarget::Assistant);
    } else {
      app.hide_assistant_window();
    }
  } catch (const std::exception&) {
    // A window that fails to answer or to move is asked again on the next pass.
  }
}

void assistant_focus_thread(App& app) {
  PresenceTracker tracker;
  while (true) {
    run_focus_pass(app, tracker, now_millis);
    std::this_thread::sleep_for(kFocusInterval);
  }
}

}  // namespace vellora
