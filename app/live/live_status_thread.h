#pragma once
// The live status thread: every 0.6 s it reads the REAPER bridge's status, every 4 s or so it
// walks the process list for the running DAWs and their start times, and on every pass it
// notes which application came to the front.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/front_app.h"
#include "platform/process_list.h"

namespace vellora {

class App;

// What the thread keeps from one pass to the next.
class LiveStatusPass {
 public:
  // The frontmost application's process id, or none when it cannot be told.
  using FrontReader = std::function<std::optional<pid_t>()>;
  // The frontmost window's title, or none when it cannot be told.
  using TitleReader = std::function<std::optional<std::string>()>;

  // `front` and `title` default to the desktop's frontmost application and window (a `front`
  // given alone comes with no titles); `proc_root` to /proc.
  explicit LiveStatusPass(FrontReader front = {}, std::filesystem::path proc_root = "/proc",
                          TitleReader title = {});

  // One pass: reads, then updates the live state (which may send "live-changed").
  void run(App& app);

 private:
  ProcessTable table_;
  FrontApp desktop_front_;
  FrontReader front_;
  TitleReader title_;
  pid_t own_pid_;
  std::chrono::steady_clock::time_point last_refresh_;
  std::optional<pid_t> last_front_;
  // The DAW whose process owns the front window, while one does.
  std::optional<std::string> front_daw_;
};

// How long a status file stays fresh, and the pause between passes.
inline constexpr std::chrono::seconds kBridgeStatusFresh{3};
inline constexpr std::chrono::milliseconds kLiveStatusInterval{600};
inline constexpr std::chrono::seconds kProcessRefreshInterval{4};

// Runs passes forever, 0.6 s apart; never returns.
[[noreturn]] void live_status_thread(App& app);

}  // namespace vellora
