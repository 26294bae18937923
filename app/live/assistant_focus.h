#pragma once
// Following whether the producer works in Vellora (its main window or the assistant panel) or
// has left it for another program: a pass every 350 ms that notes when the main window comes
// to the front and, with the assistant behaviour "auto", shows the assistant as the dot when
// the producer leaves and hides it when they come back.

#include <cstdint>
#include <functional>
#include <optional>

namespace vellora {

class App;

// What the tracker last acted on.
enum class Presence { undecided, present, left };

// One pass's answers from the windows; a query the window system did not answer is none.
struct FocusReading {
  std::optional<bool> main_focused;
  // The main window is minimised, or not shown.
  bool hidden = false;
  bool assistant_focused = false;
  // The front end shows a native file or folder dialog.
  bool dialog = false;
  // The main window's focus asked again, just before deciding.
  std::optional<bool> main_focused_again;
};

// What one pass decided.
struct FocusStep {
  // The main window came to the front since the last pass.
  bool main_came_forward = false;
  bool away = false;
  // The presence changed to left or back to present (the undecided start settling on present
  // changes nothing the producer sees, and is not reported).
  bool leaves = false;
  bool comes_back = false;
};

// The tracker's state between passes; no windows, no clock, no threads.
class PresenceTracker {
 public:
  FocusStep pass(const FocusReading& reading);
  Presence presence() const { return presence_; }

 private:
  bool main_was_focused_ = false;
  int away_passes_ = 0;
  Presence presence_ = Presence::undecided;
};

// One pass against the running application: reads the windows, notes the main window coming
// forward in the live state (as `now` gives the time), and acts on a change of presence by the
// assistant behaviour. Every failure is dropped; the next pass starts afresh.
void run_focus_pass(App& app, PresenceTracker& tracker, const std::function<int64_t()>& now);

// The tracker's thread: a pass, then 350 ms, for the life of the process.
[[noreturn]] void assistant_focus_thread(App& app);

}  // namespace vellora
