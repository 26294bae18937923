#pragma once
// The frontmost application's process: on X11 the window manager's active window
// (_NET_ACTIVE_WINDOW on the root window) and that window's _NET_WM_PID. Nothing on Wayland,
// which does not tell other programs which window is active, nor without a display.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// A shown top-level window of a process: its title and whether it is a dialog (transient for
// another window, or typed as a dialog).
struct ProcessWindow {
  std::string title;
  bool dialog = false;
};

class FrontApp {
 public:
  FrontApp();
  ~FrontApp();
  FrontApp(const FrontApp&) = delete;
  FrontApp& operator=(const FrontApp&) = delete;

  // The frontmost application's process id; none when it cannot be told right now.
  std::optional<pid_t> pid();
  // The frontmost window's title (_NET_WM_NAME, else WM_NAME); none when it cannot be told.
  std::optional<std::string> title();
  // The topmost shown window of any of `pids`, in the window manager's stacking order (the X
  // server's without one); none when it cannot be told or none of them shows a window.
  std::optional<ProcessWindow> top_window_of(const std::vector<pid_t>& pids);

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace vellora
