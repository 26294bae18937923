#pragma once
// The application handle: what commands and threads reach of the running shell, whichever
// transport (desktop windows or serve mode) carries it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/dispatch/command.h"
#include "app/shell/assistant_geometry.h"

namespace vellora {

class GlobalShortcuts;

// Which windows an event goes to.
enum class EventTarget { All, Main, Assistant };

// The running application as commands and threads see it. Every member may be called from
// any thread unless it says otherwise.
class App {
 public:
  virtual ~App() = default;

  // The state the setup step built; calling it before setup stored it is a programming error.
  AppState& state() const;
  bool has_state() const { return state_ != nullptr; }

  // Sends an event with a JSON payload to the windows named by `to`. Delivery failures are
  // ignored; a page that is not listening simply misses it.
  virtual void emit(std::string_view name, const Json& payload, EventTarget to = EventTarget::All) = 0;

  // Runs `work` on the main thread, at once when called there, else soon after.
  virtual void run_on_main(std::function<void()> work) = 0;

  // Un-minimizes, shows and focuses the main window, then hides the assistant panel.
  virtual void show_main_window() = 0;
  // Tells the pages the assistant is hidden ("assistant-visible" false) and hides it.
  virtual void hide_assistant_window() = 0;
  // Shows or hides the window labelled `label` ("main" or "assistant"); main thread only.
  virtual void set_window_visible(std::string_view label, bool visible) = 0;
  virtual bool window_visible(std::string_view label) const = 0;

  // Window services for the assistant panel, callable from any thread (a desktop performs them
  // on its main thread). Without windows, as here, no window exists: queries answer none and
  // operations fail with "<label> window missing".
  virtual bool has_window(std::string_view label) const;
  // Whether the window has the keyboard focus, is minimised, is shown; none when the window
  // system gives no answer.
  virtual std::optional<bool> window_focused(std::string_view label);
  virtual std::optional<bool> window_minimized(std::string_view label);
  virtual std::optional<bool> window_shown(std::string_view label);
  // Minimises the window; throws saying why it could not.
  virtual void minimize_window(std::string_view label);
  // The monitor the assistant is on, else the primary one; none when neither is known.
  virtual std::optional<MonitorFrame> assistant_monitor();
  // Gives the assistant a fixed size in logical points (the user cannot resize it) and, when
  // `position` is given, moves its top-left corner there (physical pixels); throws on failure.
  virtual void set_assistant_frame(PanelSize size, std::optional<PhysicalPoint> position);
  // Shows the assistant above other windows without taking the keyboard focus; throws on failure.
  virtual void raise_assistant();

  // The application's resource folder when the shell can name it.
  virtual std::optional<std::filesystem::path> resource_dir() const;

  // The global-shortcut facility; its one handler is the assistant's.
  virtual GlobalShortcuts& shortcuts() = 0;

  // An exit request, as the user's quit or a termination signal makes it; main thread only.
  // Deferred while long file operations run.
  void request_exit();

 protected:
  // Ends the event loop and the process with `code`; main thread only.
  virtual void exit_now(int code) = 0;
  // Hides every window of the program; main thread only.
  virtual void hide_all_windows() = 0;
  void set_state(AppState* state) { state_ = state; }

 private:
  // True when the exit went ahead, false when it was deferred or is waiting.
  bool on_exit_requested(bool from_idle_wait);
  void quit_when_idle();
  AppState* state_ = nullptr;
};

// `app_state`: the shared state of the running application.
inline AppState& app_state(App& app) {
  return app.state();
}

// Sends `name` with `text` as a JSON string payload to every window. Fails only for a name
// that is not a valid event name; callers ignore that.
bool emit_to_all_windows(App& app, std::string_view name, std::string_view text);

// Sends "index-changed" with a null payload to every window.
void emit_index_changed(App& app);

// True for names made of ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace vellora
