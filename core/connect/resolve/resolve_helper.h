#pragma once
// DaVinci Resolve is driven from Python through Resolve's own scripting module, so Vellora runs
// a small Python script of its own, the Resolve helper, as a child process: one JSON request a
// line on its standard input, one JSON answer a line on its standard output, read back on a
// thread of its own so every wait ends on time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/connect/line_channel.h"

namespace vellora::resolve {

// Where Resolve keeps its scripting API: the folder whose "Modules" holds
// DaVinciResolveScript, and the library that module loads.
struct ResolveScripting {
  std::filesystem::path api;
  std::filesystem::path lib;
};

// Resolve's standard install on Linux, under /opt/resolve, or where Resolve's own variables
// RESOLVE_SCRIPT_API and RESOLVE_SCRIPT_LIB point when they hold absolute paths.
ResolveScripting default_resolve_scripting();

// The system's Python 3 interpreter; none when it isn't installed.
std::optional<std::filesystem::path> find_python3();

// The helper script's text, as it ships inside the program.
std::string_view resolve_helper_script();

// "bridge/resolve" in the application-data folder, where the helper is written.
std::filesystem::path resolve_helper_dir(const std::filesystem::path& data_dir);

// The parent's ends of a child's standard streams; -1 where there is none.
struct ChildPipes {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Closes each of the pipes that is still open and marks it closed.
void close_child_pipes(ChildPipes& pipes);

// One answer of the helper.
struct Reply {
  std::optional<uint64_t> id;
  bool ok = false;
  std::string message;
  // Every other key by name ("product", "page", ... of a status; "error").
  std::map<std::string, nlohmann::json> fields;
  // The first key the line gave twice, if any.
  std::optional<std::string> repeated_key;
};

struct HelperErrors;

// The running helper: its process, its standard input, the answer lines its reader thread
// collects, the start of its error output and the next request id. Dropping it kills and reaps
// the process.
class ResolveHelper {
 public:
  ResolveHelper(pid_t pid, int stdin_fd, std::shared_ptr<LineChannel> lines,
                std::shared_ptr<HelperErrors> errors);
  ~ResolveHelper();
  ResolveHelper(ResolveHelper&& other) noexcept;
  ResolveHelper& operator=(ResolveHelper&&) = delete;
  ResolveHelper(const ResolveHelper&) = delete;
  ResolveHelper& operator=(const ResolveHelper&) = delete;

  pid_t pid() const { return pid_; }
  // True once the process has ended; checks without waiting and collects its exit.
  bool exited();

 private:
  friend Reply resolve_request(ResolveHelper& helper, nlohmann::json request, std::chrono::milliseconds wait);
  void stop();

  pid_t pid_;
  bool reaped_ = false;
  ChildPipes pipes_;
  std::shared_ptr<LineChannel> lines_;
  std::shared_ptr<HelperErrors> errors_;
  // Whether the helper ever wrote a line: one that ends before is one that couldn't start.
  bool answered_ = false;
  uint64_t next_id_ = 1;
};

// Writes the helper into `resolve_helper_dir(data_dir)` (a folder only this user can enter,
// the file checked to be this user's and to hold the current text) and starts `python` on it
// with Resolve's scripting variables set and without the variables a launched program must not
// inherit. The helper is killed when the thread that started it ends (and so when the program
// ends, however it ends). Throws Error: the system's text when the folder or the file can't be
// made or checked, "Couldn't start Python for the Resolve helper" with the system's error when
// the interpreter can't be started.
ResolveHelper start_resolve_helper(const std::filesystem::path& data_dir, const std::filesystem::path& python,
                                   const ResolveScripting& scripting);

// The answer on one line; none when it isn't a JSON object with a boolean "ok", an "id" that
// is an unsigned integer or null and a "message" that is text.
std::optional<Reply> parse_reply(std::string_view line);

// Sends `request` with the helper's next id and returns the answer carrying that id; answers
// to earlier requests that gave up are skipped. Throws Error "The Resolve helper stopped"
// (with the system's error) when the request can't be written or the helper's output ends,
// "Resolve didn't answer in time" when no answer comes within `wait`; "The Resolve helper
// couldn't start" with the line of its error output that says why when it ended before it
// wrote anything. A helper that writes
// more than a helper's answers could hold is stopped, with a message that says so.
Reply resolve_request(ResolveHelper& helper, nlohmann::json request, std::chrono::milliseconds wait);

// {"cmd": command} with at most one text field, waiting the actions' 30 seconds.
Reply resolve_command(ResolveHelper& helper, std::string_view command,
                      const std::optional<std::pair<std::string, std::string>>& field = std::nullopt);

// Stops the helper in `slot` (killed, its pipes closed, its exit collected, its lines
// dropped) and empties the slot; an empty slot is left as it is.
void kill_helper_process(std::optional<ResolveHelper>& slot);

// What a request that got no answer in its wait fails with: Resolve is busy (or gone).
inline constexpr const char* kResolveNoAnswer = "Resolve didn't answer in time";

// The waits of the exchanges in use.
inline constexpr std::chrono::seconds kResolveStatusWait{4};
inline constexpr std::chrono::seconds kResolveActionWait{30};
inline constexpr std::chrono::seconds kResolveCreateWait{60};

}  // namespace vellora::resolve
