#pragma once
// The bridge folder shared with a DAW-side script: the application drops command files into
// "commands", the script answers into "results" and keeps "status.json" current. Every file is
// written whole under a temporary name and renamed, in both directions.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace vellora {

// A DAW bridge's answer to one command.
struct BridgeResult {
  std::string id;  // as the script wrote it; not compared with the id sent
  bool ok = false;
  std::string message;  // a sentence for the user
  std::optional<std::string> path;
  std::optional<double> version;
  std::optional<std::string> files;  // full paths, one per line
  // The project REAPER had open when the script acted, compared with the one asked for; a
  // script that compares nothing (installed by an older Vellora) leaves it out.
  std::optional<std::string> checked;
  // Set when the script refused because REAPER had another project open: that project's path
  // ("" for none).
  std::optional<std::string> open;
};

// The project REAPER has in front, as its bridge reports it.
struct ReaperProject {
  std::string name;
  std::string path;  // empty while the project was never saved
  bool dirty = false;
  uint32_t play_state = 0;  // 1 playing, 2 paused, 4 recording
  bool playing = false;
  bool recording = false;
  std::optional<double> tempo;
  std::optional<double> sample_rate;
  uint32_t tracks = 0;
  std::optional<double> cursor;  // seconds
};

// The REAPER bridge's status file.
struct BridgeStatus {
  std::string bridge;  // the script's version
  int64_t time = 0;    // Unix seconds by the DAW's clock
  std::optional<ReaperProject> project;
  bool stopped = false;  // the last file a script writes when it ends
};

// What the status file tells of the script's process, for a wait on an answer.
struct BridgeProcess {
  bool stopped = false;
  // REAPER's process as the script found it, where the system tells it (Linux's /proc).
  std::optional<int64_t> pid;
  std::optional<uint64_t> started;  // the process's start time in clock ticks after boot
  // Set while the script runs a long action (a render) that keeps it from rewriting the status.
  std::optional<std::string> busy;
};

// The status file's process fields; Error when it is not one JSON object.
BridgeProcess parse_bridge_process(std::string_view text);

// One command argument: a name of ASCII letters, digits and "_", and its text.
using BridgeArgs = std::vector<std::pair<std::string, std::string>>;

// The answer did not come within the wait. `taken` tells whether the DAW had taken the
// command file (so it may still carry the command out) or it was withdrawn unseen.
class BridgeTimeout : public Error {
 public:
  explicit BridgeTimeout(bool taken);
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

inline constexpr const char* kBridgeNoAnswer =
    "REAPER did not answer. Is REAPER open with the Vellora bridge running?";
inline constexpr const char* kBridgeTookNoAnswer =
    "REAPER took the request but didn't answer in time; it may still carry it out.";
inline constexpr const char* kBridgeDawClosed = "REAPER closed before it answered.";
inline constexpr const char* kBridgeUnreadable =
    "REAPER's bridge answered with something Vellora can't read, so Vellora can't tell what REAPER did.";

// The sentence for a time-out: whether REAPER took the command decides what can be said.
std::string bridge_timeout_text(const BridgeTimeout& timeout);

// How one command waits for its answer.
struct BridgeWait {
  std::chrono::milliseconds limit{8000};
  // Follow the script's status file: the wait ends as soon as the script says it stopped or
  // REAPER's process is gone, or (from a script that names no process) the status is older
  // than `stale_after` while the script isn't busy with a long action.
  bool follow_status = false;
  std::chrono::milliseconds stale_after{10000};
  // Asked at every look; a sentence ends the wait with that sentence (a cancel, a quit).
  std::function<std::optional<std::string>()> stop;
};

// How long to wait between looks for the answer; tests may shorten the wait itself.
inline constexpr std::chrono::milliseconds kBridgePollInterval{80};

// Backslash doubled, carriage return dropped, line feed as backslash and "n".
std::string escape_bridge_value(std::string_view text);

// Creates the bridge folder, "commands" and "results" (mode 0700) and checks that each is a
// folder of this user that no one else may write into; a loose mode on a folder of ours is
// tightened. Error naming the folder otherwise.
void ensure_bridge_dirs(const std::filesystem::path& bridge_dir);

// True when the bridge folder exists, is ours and no one else may write into it.
bool bridge_dir_is_ours(const std::filesystem::path& bridge_dir);

// Writes one command and waits up to `wait` for its answer. Throws BridgeTimeout, or Error
// for a refused argument name ("bad argument name " + the name; "action" is refused too, so
// it cannot replace the action on the DAW side) or a file that cannot be written.
BridgeResult bridge_send_command(const std::filesystem::path& bridge_dir, std::string_view action,
                                 const BridgeArgs& args, std::chrono::seconds wait);

// The same with the wait's options: also throws Error with kBridgeDawClosed when the DAW went
// away, with kBridgeUnreadable when an answer is there but can't be read, and with the stop
// callback's sentence. Each of these withdraws the command file if it is still there.
BridgeResult bridge_send_command(const std::filesystem::path& bridge_dir, std::string_view action,
                                 const BridgeArgs& args, const BridgeWait& wait);

// False when the status names a process that isn't running any more (or another one now
// holds its number); true when it names none.
bool bridge_process_alive(const BridgeProcess& status);

// One JSON object read strictly into a BridgeResult; Error when it is not one.
BridgeResult parse_bridge_result(std::string_view text);
// One JSON object read strictly into a BridgeStatus; Error when it is not one.
BridgeStatus parse_bridge_status(std::string_view text);

// The text of "status.json" of the bridge folder when it was modified at most `max_age` ago (or
// in the future) and the folder and file are this user's; none otherwise.
std::optional<std::string> read_fresh_bridge_text(const std::filesystem::path& bridge_dir,
                                                  std::chrono::nanoseconds max_age);

// read_fresh_bridge_text read as a BridgeStatus; none when it is not one.
std::optional<BridgeStatus> read_fresh_bridge_status(const std::filesystem::path& bridge_dir,
                                                     std::chrono::nanoseconds max_age);

// {"id", "ok", "message", "path", "version", "files"}; absent and non-finite as null.
nlohmann::ordered_json bridge_result_json(const BridgeResult& result);
// {"bridge", "time", "project", "stopped"}, the project's ten keys in their order.
nlohmann::ordered_json bridge_status_json(const std::optional<BridgeStatus>& status);

}  // namespace vellora
