#include "core/connect/audacity/audacity_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "core/base/error.h"
#include "core/base/json_cost.h"
#include "core/base/text.h"

namespace vellora::audacity {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMissing =
    "Audacity's scripting pipe isn't there. Turn on mod-script-pipe in Audacity › Preferences › Modules, "
    "then "
    "restart Audacity.";
constexpr const char* kNotListening = "Audacity isn't listening on its scripting pipe";
constexpr const char* kFinished = "BatchCommand finished:";
constexpr const char* kFlooded =
    "Audacity sent more than Vellora reads at once on its scripting pipe, so Vellora let go of the pipe";
constexpr const char* kGarbled =
    "Audacity wrote something on its scripting pipe that isn't text, so Vellora let go of the pipe";
// Far above any answer of the commands Vellora sends (a track or label list); a peer that sends
// more is cut off rather than let grow the program.
constexpr LineLimits kAnswerLimits{.max_line = 64u << 20, .max_lines = 100000, .max_bytes = 64u << 20};

// A FIFO of this user that no one else may write: anything else in /tmp under Audacity's
// name could have been put there by another user.
bool is_own_private_fifo(const struct stat& st) {
  return S_ISFIFO(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Error unsafe_pipe(const fs::path& path) {
  return Error("Audacity's scripting pipe " + path.string() +
               " isn't a pipe of yours that only you can write; Vellora won't use it");
}

// Opens the answer pipe, only when it is this user's own, and reads it into the channel. The
// open does not block: with no writer yet, poll
// reports nothing until Audacity opens its end, and end of file only after it closed it.
void audacity_pipe_reader(fs::path path, std::shared_ptr<LineChannel> channel) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !is_own_private_fifo(st)) {
    if (fd >= 0) ::close(fd);
    channel->end();
    return;
  }
  read_lines(fd, std::move(channel));
}

// Writes all of `bytes`; a closed reader gives EPIPE here rather than a SIGPIPE that would end
// the process.
void write_command(int fd, std::string_view bytes) {
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (error == EPIPE) {
    // Take the SIGPIPE this thread raised before unblocking, so it never arrives.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error != 0) throw Error("Audacity closed its scripting pipe", Error(std::strerror(error)));
}

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The labels Audacity lists now; none when its list can't be read for sure.
std::optional<std::vector<AudacityLabel>> read_labels(AudacityPipe& pipe) {
  return audacity_labels_as_written(
      audacity_command(pipe, "GetInfo: Type=Labels Format=JSON", std::chrono::milliseconds(kLabelsWait)));
}

// The unnamed labels within 1e-9 s of `time` among the first `end` labels.
size_t empty_labels_near(const std::vector<AudacityLabel>& labels, double time, size_t end) {
  size_t count = 0;
  for (size_t i = 0; i < end && i < labels.size(); ++i) {
    if (labels[i].text.empty() && std::fabs(labels[i].start - time) <= 1e-9) ++count;
  }
  return count;
}

}  // namespace

PipePaths audacity_pipe_paths(uid_t uid) {
  const std::string id = std::to_string(uid);
  return {"/tmp/audacity_script_pipe.to." + id, "/tmp/audacity_script_pipe.from." + id};
}

AudacityPipe::AudacityPipe(int command_fd, std::shared_ptr<LineChannel> lines)
    : command_fd_(command_fd), lines_(std::move(lines)) {}

AudacityPipe::~AudacityPipe() {
  ::close(command_fd_);
  lines_->drop();
}

std::unique_ptr<AudacityPipe> open_audacity_pipe(const PipePaths& paths) {
  struct stat st {};
  if (::lstat(paths.to.c_str(), &st) != 0) throw Error(kMissing);
  if (!is_own_private_fifo(st)) throw unsafe_pipe(paths.to);
  // Opening a FIFO for writing without blocking fails at once when nobody reads it: Audacity
  // isn't running, and the pipe was left behind.
  const int fd = ::open(paths.to.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Error(kNotListening);
  if (::fstat(fd, &st) != 0 || !is_own_private_fifo(st)) {
    ::close(fd);
    throw unsafe_pipe(paths.to);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    throw Error(kNotListening);
  }
  auto channel = std::make_shared<LineChannel>(kAnswerLimits);
  auto pipe = std::make_unique<AudacityPipe>(fd, channel);
  std::thread(audacity_pipe_reader, paths.from, channel).detach();
  return pipe;
}

std::unique_ptr<AudacityPipe> open_audacity_pipe() {
  return open_audacity_pipe(audacity_pipe_paths(::getuid()));
}

namespace {

// One answer: the output lines and the status after "BatchCommand finished:".
struct Answer {
  std::vector<std::string> output;
  std::string status;
};

std::string next_answer_line(AudacityPipe& pipe, std::chrono::steady_clock::time_point deadline) {
  auto line = pipe.lines().next(deadline);
  if (!line) {
    if (pipe.lines().flooded()) throw Error(kFlooded);
    if (pipe.lines().garbled()) throw Error(kGarbled);
    throw Error(kAudacityNoAnswer);
  }
  return std::move(*line);
}

Answer read_answer(AudacityPipe& pipe, std::chrono::steady_clock::time_point deadline) {
  pipe.lines().begin_exchange();
  Answer answer;
  for (;;) {
    std::string line = next_answer_line(pipe, deadline);
    if (line.rfind(kFinished, 0) == 0) {
      answer.status = trim(std::string_view(line).substr(std::strlen(kFinished)));
      break;
    }
    answer.output.push_back(std::move(line));
  }
  while (!trim(next_answer_line(pipe, deadline)).empty()) {
  }
  return answer;
}

bool mentions(const Answer& answer, std::string_view text) {
  for (const auto& line : answer.output) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Whether `answer` is Audacity's echo of `token`. An Audacity without the echo command says
// so, and that answer stands for the echo.
bool is_echo(const Answer& answer, std::string_view token) {
  return mentions(answer, token) || (mentions(answer, "Message") && mentions(answer, "not recognized"));
}

std::string echo_command(std::string_view token) {
  return "Message: Text=\"" + std::string(token) + "\"\n";
}

}  // namespace

std::string audacity_command(AudacityPipe& pipe, std::string_view command, std::chrono::milliseconds wait) {
  if (command.find_first_of("\r\n") != std::string_view::npos) throw Error("command must be one line");
  const auto deadline = std::chrono::steady_clock::now() + wait;
  static std::atomic<unsigned> count{0};
  const std::string token = "vellora-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
  const std::string asked = token + "-asked";
  const std::string answered = token + "-answered";
  // The command goes between two echoes in one write, which no other writer's line can split
  // (a FIFO keeps a write of up to PIPE_BUF bytes whole), and Audacity answers its lines in
  // order: the one answer between the two echoes is this command's. Answers before the first
  // echo are late ones to commands that gave up waiting, or another program's.
  write_command(pipe.command_fd(),
                echo_command(asked) + std::string(command) + "\n" + echo_command(answered));
  while (!is_echo(read_answer(pipe, deadline), asked)) {
  }
  const Answer answer = read_answer(pipe, deadline);
  // Another reader of the pipe took this command's answer, or one more answer came in between.
  if (is_echo(answer, answered) || !is_echo(read_answer(pipe, deadline), answered))
    throw Error(kAnotherClient);
  if (ends_with(answer.status, "OK")) {
    std::string output = join(answer.output, "\n");
    // Answers are read as JSON by whoever asked; one that would cost far more than its size
    // to read is dropped here, for every question alike.
    check_answer_cost("Audacity", output);
    return output;
  }
  const std::string said = join(answer.output, " ");
  throw Error("Audacity: " + (trim(said).empty() ? answer.status : said));
}

// Audacity escapes double quotes in a label's text but not backslashes, so a label named
// a\b comes out as "a\b", which JSON readers refuse. A backslash that starts no JSON escape
// is read as itself.
static std::string escape_lone_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != '\\') continue;
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (std::string_view("\"\\/bfnrtu").find(next) == std::string_view::npos || next == '\0') {
      out += '\\';
    } else {
      out += next;
      ++i;
    }
  }
  return out;
}

std::vector<AudacityLabel> audacity_labels_from_json(std::string_view output) {
  auto json = nlohmann::json::parse(trim(output), nullptr, false);
  if (json.is_discarded())
    json = nlohmann::json::parse(escape_lone_backslashes(trim(output)), nullptr, false);
  std::vector<AudacityLabel> labels;
  if (json.is_discarded() || !json.is_array()) return labels;
  for (const auto& track : json) {
    if (!track.is_array() || track.size() < 2 || !track[1].is_array()) continue;
    for (const auto& entry : track[1]) {
      AudacityLabel label;
      if (entry.is_array()) {
        if (!entry.empty() && entry[0].is_number()) label.start = entry[0].get<double>();
        if (entry.size() > 2 && entry[2].is_string()) label.text = entry[2].get<std::string>();
      }
      labels.push_back(std::move(label));
    }
  }
  return labels;
}

void audacity_labels(AudacityPipe& pipe, std::string_view text) {
  // Without the list from before, the label added can't be told from one the user left unnamed.
  const auto before = read_labels(pipe);
  if (!before) throw Error(kLabelsUnreadable);
  audacity_command(pipe, "AddLabel:", std::chrono::milliseconds(kLabelsWait));
  const auto after = read_labels(pipe);
  if (!after) throw Error(kLabelUnconfirmed);
  for (size_t index = 0; index < after->size(); ++index) {
    const auto& label = (*after)[index];
    if (!label.text.empty()) continue;
    // Audacity lists labels by time, so the added label is the first unnamed one at its time
    // that has no counterpart in the list from before.
    if (empty_labels_near(*after, label.start, index + 1) <=
        empty_labels_near(*before, label.start, before->size()))
      continue;
    // A label just added is open for typing in Audacity's window; on a busy machine the
    // window can end that typing after the name was set and put the empty text back. The
    // name is set again until Audacity lists it.
    const std::string set = "SetLabel: Label=" + std::to_string(index) + " Text=" + audacity_quote(text);
    bool read = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150 * attempt));
      audacity_command(pipe, set, std::chrono::milliseconds(kLabelsWait));
      const auto named = read_labels(pipe);
      read = named.has_value();
      if (named && index < named->size() && (*named)[index].text == text) return;
    }
    throw Error(read ? "Audacity didn't keep the label's name" : kLabelUnconfirmed);
  }
  throw Error(kLabelUnconfirmed);
}

std::string audacity_quote(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    throw Error("A line break can't be sent to Audacity");
  }
  // Audacity turns a backslash before "n" into a line break before it undoes any other
  // escape, so no escaping can carry that pair through.
  if (value.find("\\n") != std::string_view::npos) {
    throw Error("Audacity would read a backslash followed by \"n\" as a line break");
  }
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace vellora::audacity
