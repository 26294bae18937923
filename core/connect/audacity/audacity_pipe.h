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

#include "core/connect/audacity/audacity_labels.h"
#include "core/connect/line_channel.h"

namespace vellora::audacity {

// The waits of the commands in use.
inline constexpr std::chrono::seconds kTracksWait{2};
inline constexpr std::chrono::seconds kLabelsWait{20};
// How long a label's name is set again while Audacity's window puts the empty text back.
inline constexpr std::chrono::seconds kLabelNameWait{10};
inline constexpr std::chrono::seconds kSaveWait{20};
inline constexpr std::chrono::seconds kImportWait{20};
inline constexpr std::chrono::seconds kSaveVersionWait{120};
inline constexpr std::chrono::seconds kNewWait{10};
inline constexpr std::chrono::seconds kNewSaveWait{30};

// The longest each kind of request to Audacity is waited for; tests make them short.
struct AudacityWaits {
  std::chrono::milliseconds question = kTracksWait;
  std::chrono::milliseconds save = kSaveWait;
  std::chrono::milliseconds save_version = kSaveVersionWait;
  std::chrono::milliseconds import = kImportWait;
  std::chrono::milliseconds labels = kLabelsWait;
};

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
  AudacityPipe(int command_fd, std::shared_ptr<LineChannel> lines, PipePaths paths);
  ~AudacityPipe();
  AudacityPipe(const AudacityPipe&) = delete;
  AudacityPipe& operator=(const AudacityPipe&) = delete;

  int command_fd() const { return command_fd_; }
  LineChannel& lines() { return *lines_; }
  const PipePaths& paths() const { return paths_; }

 private:
  int command_fd_;
  std::shared_ptr<LineChannel> lines_;
  PipePaths paths_;
};

// Opens the pipes at `paths`; only FIFOs owned by this user that no one else may write are
// used, and links are never followed. Throws Error with the message the user sees.
std::unique_ptr<AudacityPipe> open_audacity_pipe(const PipePaths& paths);
// The pipes of the current user.
std::unique_ptr<AudacityPipe> open_audacity_pipe();

// Opens the pipes at `paths` and returns once Audacity has answered on them within `wait`,
// opening them again for a moment while Audacity is still letting go of the client before (it
// makes new pipes for each client); otherwise throws the error of the last try.
std::unique_ptr<AudacityPipe> connect_audacity(const PipePaths& paths, std::chrono::milliseconds wait);

// Sends one command and returns its output lines joined with line feeds: the answer to this
// command, whatever answers to earlier commands or to another program on the pipe come first.
// Throws Error "command must be one line", "Audacity closed its scripting pipe", "Audacity
// didn't answer in time", "Audacity sent more than Vellora reads at once…" (the pipe is of no
// more use then), kAnotherClient when the answer can't be told for this command's, or
// "Audacity: " + what Audacity said.
std::string audacity_command(AudacityPipe& pipe, std::string_view command, std::chrono::milliseconds wait);

// The labels of "GetInfo: Type=Labels Format=JSON" output, track by track; none when the
// output isn't a JSON array.
std::vector<AudacityLabel> audacity_labels_from_json(std::string_view output);

// Adds a label at Audacity's cursor and names it `text`, and returns once Audacity lists it
// under that name. A name Audacity can't take whole is refused before anything is sent. Throws
// Error kLabelsUnreadable (no label added), kLabelNotAdded, kLabelUnconfirmed, "Audacity didn't
// keep the label's name", kTookRequest for a wait that ended after the label was asked for, or
// the error of a command.
void audacity_labels(AudacityPipe& pipe, std::string_view text,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(kLabelsWait));

// `text` quoted for "SetLabel:", when Audacity can take it as a label's name whatever the
// label's number; throws Error saying why not (a line break, too long) otherwise.
std::string check_label_name(std::string_view text);

// `value` in double quotes for a command, with backslashes and double quotes escaped by a
// backslash as Audacity reads them back. Throws Error for a line break, which would end the
// command, and for a backslash before "n", which Audacity reads as a line break.
std::string audacity_quote(std::string_view value);

// What a command that got no whole answer in its wait fails with: Audacity is busy (or gone).
inline constexpr const char* kAudacityNoAnswer = "Audacity didn't answer in time";
// What a command fails with when another program reads Audacity's answers or slips its own
// between them: said only when another process holds the pipe open.
inline constexpr const char* kAnotherClient =
    "Another program is using Audacity's scripting pipe, so Vellora can't tell what Audacity did";
// The same when no other program is seen: an answer went missing.
inline constexpr const char* kAnswerLost =
    "Audacity's answer on its scripting pipe came back incomplete, so Vellora can't tell what Audacity did";
// Writing to a pipe Audacity no longer reads.
// A wait that ended after Audacity had the request, which it may still carry out.
inline constexpr const char* kTookRequest =
    "Audacity took the request but didn't answer in time; it may still carry it out";
inline constexpr const char* kPipeClosed = "Audacity closed its scripting pipe";
// Audacity closed its end while Vellora waited for an answer.
inline constexpr const char* kClosedUnanswered =
    "Audacity closed its scripting pipe before it answered, so Vellora can't tell what it did";
inline constexpr const char* kNotListening = "Audacity isn't listening on its scripting pipe";
// Audacity reads its pipe in pieces of 1,023 bytes with the line feed, and runs what follows
// as a command of its own: no command Vellora sends is longer than this.
inline constexpr size_t kAudacityLineMax = 1022;
inline constexpr const char* kTooLong =
    "That is longer than Audacity reads on its scripting pipe, so Vellora sent nothing";
// Adding a label when Audacity's labels couldn't be read before, and after.
inline constexpr const char* kLabelsUnreadable = "Vellora can't read Audacity's labels, so it added none";
inline constexpr const char* kLabelNotAdded = "Audacity answered, but it lists no new label";
inline constexpr const char* kLabelUnconfirmed =
    "Audacity added a label, but Vellora couldn't confirm its name";

}  // namespace vellora::audacity
