#pragma once
// Audacity's scripting pipes (mod-script-pipe): one command per line to Audacity, its answer
// read back on a thread of its own so every wait can end on time.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/connect/line_channel.h"

namespace vellora::audacity {

// The pair of FIFOs Audacity makes in /tmp for one user.
struct PipePaths {
  std::filesystem::path to;    // Vellora writes commands here
  std::filesystem::path from;  // Audacity writes answers here
};

// "/tmp/audacity_script_pipe.to.UID" and "/tmp/audacity_script_pipe.from.UID".
PipePaths audacity_pipe_paths(uid_t uid);

// An open connection to Audacity's pipes. Dropping it closes the command pipe; Audacity then
// closes its answer pipe and the reader thread ends.
class AudacityPipe {
 public:
  AudacityPipe(int command_fd, std::shared_ptr<LineChannel> lines);
  ~AudacityPipe();
  AudacityPipe(const AudacityPipe&) = delete;
  AudacityPipe& operator=(const AudacityPipe&) = delete;

  int command_fd() const { return command_fd_; }
  LineChannel& lines() { return *lines_; }
  // False until every answer owed to earlier commands (of this connection or one before it)
  // has been read past, and again after a command gave up waiting.
  bool in_step() const { return in_step_; }
  void set_in_step(bool in_step) { in_step_ = in_step; }

 private:
  int command_fd_;
  std::shared_ptr<LineChannel> lines_;
  bool in_step_ = false;
};

// Opens the pipes at `paths`; only FIFOs owned by this user that no one else may write are
// used, and links are never followed. Throws Error with the message the user sees.
std::unique_ptr<AudacityPipe> open_audacity_pipe(const PipePaths& paths);
// The pipes of the current user.
std::unique_ptr<AudacityPipe> open_audacity_pipe();

// Sends one command and returns its output lines joined with line feeds. Throws Error
// "command must be one line", "Audacity closed its scripting pipe", "Audacity didn't answer
// in time", "Audacity sent more than Vellora reads at once…" (the pipe is of no more use then)
// or "Audacity: " + what Audacity said.
std::string audacity_command(AudacityPipe& pipe, std::string_view command, std::chrono::milliseconds wait);

// One label as Audacity lists it.
struct AudacityLabel {
  double start = 0;
  std::string text;
};

// The labels of "GetInfo: Type=Labels Format=JSON" output, track by track; none when the
// output isn't a JSON array.
std::vector<AudacityLabel> audacity_labels_from_json(std::string_view output);

// Adds a label at Audacity's cursor and names it `text`.
void audacity_labels(AudacityPipe& pipe, std::string_view text);

// `value` in double quotes for a command, with backslashes and double quotes escaped by a
// backslash as Audacity reads them back. Throws Error for a line break, which would end the
// command, and for a backslash before "n", which Audacity reads as a line break.
std::string audacity_quote(std::string_view value);

// What a command that got no whole answer in its wait fails with: Audacity is busy (or gone).
inline constexpr const char* kAudacityNoAnswer = "Audacity didn't answer in time";

// The waits of the commands in use.
inline constexpr std::chrono::seconds kTracksWait{2};
inline constexpr std::chrono::seconds kLabelsWait{20};
inline constexpr std::chrono::seconds kSaveWait{20};
inline constexpr std::chrono::seconds kImportWait{20};
inline constexpr std::chrono::seconds kSaveVersionWait{120};
inline constexpr std::chrono::seconds kNewWait{10};
inline constexpr std::chrono::seconds kNewSaveWait{30};

}  // namespace vellora::audacity
