#include "core/connect/audacity/audacity_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
int open_answer_pipe(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !is_own_private_fifo(st))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether `path` names the FIFO open as `fd`. Audacity removes its pipes and makes new ones
// each time a client lets go, so a client that came just then may hold the old one.
bool still_named(int fd, const fs::path& path) {
  struct stat open_st {
  }, named_st{};
  return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &named_st) == 0 &&
         open_st.st_ino == named_st.st_ino && open_st.st_dev == named_st.st_dev;
}

void audacity_pipe_reader(fs::path path, std::shared_ptr<LineChannel> channel) {
  int fd = open_answer_pipe(path);
  // Until Audacity writes, the answer pipe open may be one Audacity has just removed, which
  // no one will ever write: the pipe the path names now is taken instead.
  while (fd >= 0 && !channel->dropped()) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) > 0) break;
    if (still_named(fd, path)) continue;
    ::close(fd);
    fd = open_answer_pipe(path);
  }
  if (fd < 0) {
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
  if (error != 0) throw Error(kPipeClosed, Error(std::strerror(error)));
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
std::optional<std::vector<AudacityLabel>> read_labels(AudacityPipe& pipe, std::chrono::milliseconds wait) {
  return audacity_labels_as_written(audacity_command(pipe, "GetInfo: Type=Labels Format=JSON", wait));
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

AudacityPipe::AudacityPipe(int command_fd, std::shared_ptr<LineChannel> lines, PipePaths paths)
    : command_fd_(command_fd), lines_(std::move(lines)), paths_(std::move(paths)) {}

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
  auto pipe = std::make_unique<AudacityPipe>(fd, channel, paths);
  std::thread(audacity_pipe_reader, paths.from, channel).detach();
  return pipe;
}

std::unique_ptr<AudacityPipe> open_audacity_pipe() {
  return open_audacity_pipe(audacity_pipe_paths(::getuid()));
}

std::unique_ptr<AudacityPipe> connect_audacity(const PipePaths& paths, std::chrono::milliseconds wait) {
  // Audacity makes new pipes within moments of letting go of a client; a pipe that stays
  // unanswered longer than that is one no Audacity listens on.
  const auto retry_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    try {
      auto pipe = open_audacity_pipe(paths);
      // Audacity may have been letting go of the pipes of the client before just as these were
      // opened; only an answer shows that it reads them.
      audacity_command(*pipe, "Message: Text=\"Vellora\"", wait);
      return pipe;
    } catch (const Error& e) {
      const bool again = e.message() == kPipeClosed || e.message() == kClosedUnanswered ||
                         e.message() == kNotListening || e.message() == kMissing;
      if (!again || std::chrono::steady_clock::now() >= retry_until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
    // Audacity closed its end (it quit, or was killed): waiting on is waiting for nothing.
    if (pipe.lines().ended_within(std::chrono::steady_clock::now())) throw Error(kClosedUnanswered);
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

// Whether a process other than this one and Audacity holds one of the pipes open.
bool others_on_pipe(const PipePaths& paths) {
  std::vector<std::pair<dev_t, ino_t>> pipes;
  for (const fs::path& path : {paths.to, paths.from}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) pipes.emplace_back(st.st_dev, st.st_ino);
  }
  const std::string own = std::to_string(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid == own || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char comm[32] = {};
    if (FILE* f = std::fopen((it->path() / "comm").c_str(), "r")) {
      if (!std::fgets(comm, sizeof comm, f)) comm[0] = '\0';
      std::fclose(f);
    }
    if (std::string_view(comm).substr(0, 8) == "audacity") continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      struct stat st {};
      if (::stat(fd->path().c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
      for (const auto& [dev, ino] : pipes) {
        if (st.st_dev == dev && st.st_ino == ino) return true;
      }
    }
  }
  return false;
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
  if (command.size() > kAudacityLineMax) throw Error(kTooLong);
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
    throw Error(others_on_pipe(pipe.paths()) ? kAnotherClient : kAnswerLost);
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

namespace {
constexpr std::string_view kSetLabel = "SetLabel: Label=";
// The longest label number, so the check of a name holds whatever number the label gets.
constexpr size_t kLabelNumberMax = 10;
}  // namespace

std::string check_label_name(std::string_view text) {
  std::string quoted = audacity_quote(text);
  const size_t room = kAudacityLineMax - kSetLabel.size() - kLabelNumberMax - std::strlen(" Text=");
  if (quoted.size() > room) {
    throw Error("That name is too long for a label in Audacity, which takes at most " +
                std::to_string(room - 2) + " bytes of a name from Vellora; this one has " +
                std::to_string(quoted.size() - 2) + ". Shorten it, then try again.");
  }
  return quoted;
}

namespace {
void name_added_label(AudacityPipe& pipe, std::string_view text, const std::string& quoted,
                      const std::vector<AudacityLabel>& before, std::chrono::milliseconds wait);
}  // namespace

void audacity_labels(AudacityPipe& pipe, std::string_view text, std::chrono::milliseconds wait) {
  // A name Audacity can't take is refused before a label is added, so none is left unnamed.
  const std::string quoted = check_label_name(text);
  // Without the list from before, the label added can't be told from one the user left unnamed.
  const auto before = read_labels(pipe, wait);
  if (!before) throw Error(kLabelsUnreadable);
  try {
    audacity_command(pipe, "AddLabel:", wait);
    name_added_label(pipe, text, quoted, *before, wait);
  } catch (const Error& e) {
    if (e.message() == kAudacityNoAnswer) throw Error(kTookRequest);
    throw;
  }
}

namespace {
void name_added_label(AudacityPipe& pipe, std::string_view text, const std::string& quoted,
                      const std::vector<AudacityLabel>& before, std::chrono::milliseconds wait) {
  const auto after = read_labels(pipe, wait);
  if (!after) throw Error(kLabelUnconfirmed);
  for (size_t index = 0; index < after->size(); ++index) {
    const auto& label = (*after)[index];
    if (!label.text.empty()) continue;
    // Audacity lists labels by time, so the added label is the first unnamed one at its time
    // that has no counterpart in the list from before.
    if (empty_labels_near(*after, label.start, index + 1) <=
        empty_labels_near(before, label.start, before.size()))
      continue;
    // A label just added is open for typing in Audacity's window; on a busy machine the
    // window can end that typing after the name was set and put the empty text back, even
    // seconds later: the name is set again until Audacity lists it, up to a deadline.
    const std::string set = std::string(kSetLabel) + std::to_string(index) + " Text=" + quoted;
    bool read = false;
    const auto until =
        std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(kLabelNameWait, wait);
    for (int attempt = 0;; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(150 * attempt, 600)));
      audacity_command(pipe, set, wait);
      const auto named = read_labels(pipe, wait);
      read = named.has_value();
      if (named && index < named->size() && (*named)[index].text == text) return;
      if (std::chrono::steady_clock::now() > until) break;
    }
    throw Error(read ? "Audacity didn't keep the label's name" : kLabelUnconfirmed);
  }
  throw Error(kLabelNotAdded);
}
}  // namespace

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
