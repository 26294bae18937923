#include "core/connect/resolve/resolve_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/json_cost.h"
#include "core/base/text.h"
#include "platform/launch_app.h"

extern char** environ;

namespace vellora::resolve {
namespace fs = std::filesystem;

// The start of the helper's error output, kept by a thread of its own.
struct HelperErrors {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool ended = false;  // the helper's error output closed
};

namespace {

constexpr const char* kHelperFile = "vellora_resolve.py";
constexpr const char* kHelperTemp = "vellora_resolve.py.tmp";
constexpr const char* kStopped = "The Resolve helper stopped";
constexpr const char* kNotStarted = "The Resolve helper couldn't start";
// Enough for the first lines of Python's complaint.
constexpr size_t kErrorStart = 4096;
constexpr const char* kFlooded =
    "The Resolve helper sent more than Vellora reads at once, so Vellora stopped it";
constexpr const char* kGarbled = "The Resolve helper wrote something that isn't text, so Vellora stopped it";
// The helper answers one short line per request; anything near the default limits is not its
// answers (a module that prints in a loop), and is cut off rather than let grow the program.
constexpr LineLimits kHelperOutput{};
// Far more late answers than requests that gave up could leave behind.
constexpr size_t kMaxPassedOver = 256;

Error system_error(const std::string& context, int error) {
  return Error(context, Error(std::strerror(error)));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of `bytes` to the helper's standard input before `deadline`. The descriptor is
// non-blocking, so a helper that stopped reading can't hold the caller past its wait, and
// SIGPIPE is held back in this thread, so a helper that exited gives EPIPE here instead of
// ending the process.
void write_request(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  int error = 0;
  bool late = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      error = errno;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
  }
  if (error == EPIPE) {
    // Take the SIGPIPE this thread raised before unblocking, so it never arrives.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error != 0) throw system_error(kStopped, error);
  if (late) throw Error(kResolveNoAnswer);
}

Error not_private(const fs::path& dir) {
  return Error("The Resolve helper's folder " + path_text(dir) +
               " isn't a folder of yours that only you can open; Vellora won't run a helper from it");
}

// The helper's folder, made when missing, opened without following a link and checked to be
// this user's; it is kept at 0700, since whatever can change the file in it runs as the user.
int open_helper_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw system_error("creating " + path_text(dir), errno);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) throw not_private(dir);
    throw system_error("opening " + path_text(dir), errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    throw not_private(dir);
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    throw system_error("making " + path_text(dir) + " private", error);
  }
  return fd;
}

// True when the helper file is a regular file of this user's that no one else may write and
// holds exactly the current script.
bool holds_current_script(int dir_fd) {
  const int fd = ::openat(dir_fd, kHelperFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const std::string_view script = resolve_helper_script();
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<size_t>(st.st_size) == script.size();
  if (same) {
    std::string content(script.size() + 1, '\0');
    size_t got = 0;
    for (ssize_t n;
         got < content.size() && (n = ::read(fd, content.data() + got, content.size() - got)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      got += static_cast<size_t>(n);
    }
    same = std::string_view(content.data(), got) == script;
  }
  ::close(fd);
  return same;
}

// Writes the script whole: a fresh temporary file renamed over the helper file, so a half
// written helper never runs.
void write_script(int dir_fd, const fs::path& dir) {
  const std::string where = "writing " + path_text(dir / kHelperFile);
  ::unlinkat(dir_fd, kHelperTemp, 0);
  int fd = ::openat(dir_fd, kHelperTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw system_error(where, errno);
  std::string_view rest = resolve_helper_script();
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close_fd(fd);
      ::unlinkat(dir_fd, kHelperTemp, 0);
      throw system_error(where, error);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  close_fd(fd);
  if (::renameat(dir_fd, kHelperTemp, dir_fd, kHelperFile) != 0) {
    const int error = errno;
    ::unlinkat(dir_fd, kHelperTemp, 0);
    throw system_error(where, error);
  }
}

// The helper file, checked (and written when it isn't the current script) just before it runs.
fs::path prepare_helper_file(const fs::path& data_dir) {
  const fs::path dir = resolve_helper_dir(data_dir);
  int dir_fd = open_helper_dir(dir);
  try {
    if (!holds_current_script(dir_fd)) {
      write_script(dir_fd, dir);
      if (!holds_current_script(dir_fd))
        throw Error("The Resolve helper " + path_text(dir / kHelperFile) + " didn't hold what Vellora wrote");
    }
  } catch (...) {
    close_fd(dir_fd);
    throw;
  }
  close_fd(dir_fd);
  return dir / kHelperFile;
}

// The helper's environment: the application's, less what a launched program must not inherit
// (another Python's settings, whose PYTHONHOME alone keeps the interpreter from starting), with
// Resolve's three variables set; PYTHONPATH names only Resolve's modules, so nothing else on it
// can stand in for them.
std::vector<std::string> helper_environment(const ResolveScripting& scripting) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (dropped_before_launch(text.substr(0, text.find('=')))) continue;
    env.emplace_back(text);
  }
  env.push_back("RESOLVE_SCRIPT_API=" + scripting.api.string());
  env.push_back("RESOLVE_SCRIPT_LIB=" + scripting.lib.string());
  env.push_back("PYTHONPATH=" + (scripting.api / "Modules").string());
  return env;
}

// Makes the pipes in `ends` (close-on-exec) or closes those made and throws.
void make_pipes(std::initializer_list<int*> ends, const char* context) {
  std::vector<int*> made;
  for (int* pair : ends) {
    if (::pipe2(pair, O_CLOEXEC) != 0) {
      const int error = errno;
      for (int* done : made) {
        close_fd(done[0]);
        close_fd(done[1]);
      }
      throw system_error(context, error);
    }
    made.push_back(pair);
  }
}

// Starts `python -u helper` with its standard input, output and error output piped to us.
// Returns the process and our ends of the pipes.
//
// The helper must not outlive the program however the program ends (a signal, a crash), also
// while it is stuck in Resolve's module and reads no request: the kernel kills it when the
// thread that started it ends, which for the monitor's thread is when the process ends.
// Between fork and exec only async-signal-safe calls are made, since other threads may hold
// locks in the parent.
std::pair<pid_t, ChildPipes> spawn_helper(const fs::path& python, const fs::path& helper,
                                          const ResolveScripting& scripting) {
  const char* context = "Couldn't start Python for the Resolve helper";
  const std::string program = python.string();
  const std::string script = helper.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-u"),
                             const_cast<char*>(script.c_str()), nullptr};
  std::vector<std::string> env = helper_environment(scripting);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  int errors_of_child[2] = {-1, -1};
  // Carries the error of a failed exec back; closed by a successful one.
  int exec_status[2] = {-1, -1};
  make_pipes({to_child, from_child, errors_of_child, exec_status}, context);
  auto close_all = [&] {
    for (int* pair : {to_child, from_child, errors_of_child, exec_status}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    close_all();
    throw system_error(context, error);
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::dup2(errors_of_child[1], STDERR_FILENO);
    // The program ignores SIGPIPE and threads may block signals; the helper starts with the
    // defaults and nothing blocked.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(exec_status[1], &error, sizeof error);
    ::_exit(127);
  }

  close_fd(to_child[0]);
  close_fd(from_child[1]);
  close_fd(errors_of_child[1]);
  close_fd(exec_status[1]);
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(exec_status[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close_fd(exec_status[0]);
  ChildPipes pipes{to_child[1], from_child[0], errors_of_child[0]};
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    close_child_pipes(pipes);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw system_error(context, exec_error);
  }
  return {pid, pipes};
}

// The sentence of a helper's error output that says what went wrong: the first line that is
// neither indented nor a heading ending in ":" (Python's "Traceback (most recent call last):"
// and "Python path configuration:" come before the line that names the error), else the first
// line that isn't blank.
std::string error_line(std::string_view output) {
  std::optional<std::string> first;
  while (!output.empty()) {
    const size_t end = std::min(output.find('\n'), output.size());
    const std::string_view raw = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    const std::string line = trim(raw);
    if (line.empty()) continue;
    if (!first) first = line;
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (!indented && line.back() != ':') return to_valid_utf8(line);
  }
  return to_valid_utf8(first.value_or(""));
}

// Keeps the start of the helper's error output and reads past the rest, so a helper that writes
// much there is never held up by a full pipe.
void keep_error_start(int fd, std::shared_ptr<HelperErrors> errors) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(errors->mutex);
    const size_t room = kErrorStart - std::min(kErrorStart, errors->text.size());
    errors->text.append(buffer.data(), std::min(room, static_cast<size_t>(n)));
  }
  ::close(fd);
  std::lock_guard lock(errors->mutex);
  errors->ended = true;
  errors->changed.notify_all();
}

// "The Resolve helper couldn't start" with the line of its error output that says why, once
// that output has ended (or `deadline` passed); none when it said nothing there (it was killed,
// say), and then the caller's own message stands.
std::optional<Error> start_failure(HelperErrors& errors, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(errors.mutex);
  errors.changed.wait_until(lock, deadline, [&] { return errors.ended; });
  const std::string why = error_line(errors.text);
  if (why.empty()) return std::nullopt;
  return Error(std::string(kNotStarted) + ": " + why);
}

}  // namespace

ResolveScripting default_resolve_scripting() {
  ResolveScripting scripting{"/opt/resolve/Developer/Scripting", "/opt/resolve/libs/Fusion/fusionscript.so"};
  // Resolve's own variables, where its scripts are pointed at an install elsewhere. A relative
  // path would depend on the folder the program was started in, so only absolute ones count.
  auto from_environment = [](const char* name, fs::path& into) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') into = value;
  };
  from_environment("RESOLVE_SCRIPT_API", scripting.api);
  from_environment("RESOLVE_SCRIPT_LIB", scripting.lib);
  return scripting;
}

std::optional<fs::path> find_python3() {
  const fs::path candidate = "/usr/bin/python3";
  std::error_code ec;
  if (fs::is_regular_file(candidate, ec)) return candidate;
  return std::nullopt;
}

fs::path resolve_helper_dir(const fs::path& data_dir) {
  return data_dir / "bridge" / "resolve";
}

void close_child_pipes(ChildPipes& pipes) {
  close_fd(pipes.in);
  close_fd(pipes.out);
  close_fd(pipes.err);
}

ResolveHelper::ResolveHelper(pid_t pid, int stdin_fd, std::shared_ptr<LineChannel> lines,
                             std::shared_ptr<HelperErrors> errors)
    : pid_(pid), lines_(std::move(lines)), errors_(std::move(errors)) {
  pipes_.in = stdin_fd;
}

ResolveHelper::ResolveHelper(ResolveHelper&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      pipes_(other.pipes_),
      lines_(std::move(other.lines_)),
      errors_(std::move(other.errors_)),
      answered_(other.answered_),
      next_id_(other.next_id_) {
  other.pid_ = -1;
  other.reaped_ = true;
  other.pipes_ = ChildPipes{};
}

ResolveHelper::~ResolveHelper() {
  stop();
}

bool ResolveHelper::exited() {
  if (reaped_ || pid_ <= 0) return true;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return false;
  // Our child, or one collected elsewhere (ECHILD): either way it no longer runs.
  reaped_ = true;
  return true;
}

void ResolveHelper::stop() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);  // a failure means it is gone already
  close_fd(pipes_.in);
  if (pid_ > 0 && !reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_child_pipes(pipes_);
  if (lines_) lines_->drop();
  lines_.reset();
}

ResolveHelper start_resolve_helper(const fs::path& data_dir, const fs::path& python,
                                   const ResolveScripting& scripting) {
  const fs::path helper = prepare_helper_file(data_dir);
  auto [pid, pipes] = spawn_helper(python, helper, scripting);
  ::fcntl(pipes.in, F_SETFL, ::fcntl(pipes.in, F_GETFL) | O_NONBLOCK);
  auto lines = std::make_shared<LineChannel>(kHelperOutput);
  auto errors = std::make_shared<HelperErrors>();
  ResolveHelper running(pid, pipes.in, lines, errors);
  // The running helper owns its input from here; the threads own the other two pipes.
  int out = std::exchange(pipes.out, -1);
  int err = std::exchange(pipes.err, -1);
  try {
    std::thread(read_lines, out, lines).detach();
    out = -1;
    std::thread(keep_error_start, err, errors).detach();
  } catch (const std::exception& e) {
    if (out >= 0) ::close(out);
    ::close(err);
    throw Error("Couldn't start Python for the Resolve helper", e);
  }
  return running;
}

std::optional<Reply> parse_reply(std::string_view line) {
  using nlohmann::json;
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.insert(key).second && !repeated) repeated = key;
    }
    return true;
  };
  json value = json::parse(line.begin(), line.end(), note_keys, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;

  Reply reply;
  reply.repeated_key = std::move(repeated);
  auto ok = value.find("ok");
  if (ok == value.end() || !ok->is_boolean()) return std::nullopt;
  reply.ok = ok->get<bool>();
  for (auto& [key, field] : value.items()) {
    if (key == "ok") continue;
    if (key == "id") {
      if (field.is_null()) continue;
      if (!field.is_number_unsigned()) return std::nullopt;
      reply.id = field.get<uint64_t>();
    } else if (key == "message") {
      if (!field.is_string()) return std::nullopt;
      reply.message = field.get<std::string>();
    } else {
      reply.fields.emplace(key, std::move(field));
    }
  }
  return reply;
}

Reply resolve_request(ResolveHelper& helper, nlohmann::json request, std::chrono::milliseconds wait) {
  if (!helper.lines_ || helper.pipes_.in < 0) throw Error(kStopped);
  const uint64_t id = helper.next_id_++;
  request["id"] = id;
  std::string text;
  try {
    text = request.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    throw Error("Vellora can't send Resolve text that isn't UTF-8");
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  helper.lines_->begin_exchange();
  // A helper that ends before it wrote anything didn't get as far as reading requests.
  auto never_started = [&]() -> std::optional<Error> {
    if (helper.answered_ || !helper.lines_->ended_within(deadline)) return std::nullopt;
    return start_failure(*helper.errors_, deadline);
  };
  try {
    write_request(helper.pipes_.in, text, deadline);
  } catch (const Error&) {
    if (auto failure = never_started()) throw *failure;
    throw;
  }
  // The helper answers each request with one line; a module that prints JSON in a loop sends
  // line after line that isn't the answer, each small enough to pass, until the wait runs out.
  size_t passed_over = 0;
  for (;;) {
    std::optional<std::string> line = helper.lines_->next(deadline);
    if (!line && (helper.lines_->flooded() || helper.lines_->garbled())) {
      // Stopping lets go of the channel: what it said is read first.
      const char* why = helper.lines_->flooded() ? kFlooded : kGarbled;
      helper.stop();
      throw Error(why);
    }
    if (!line) {
      if (auto failure = never_started()) throw *failure;
      // A helper that ended took its answer with it: that isn't Resolve being slow.
      if (helper.lines_->ended_within(std::chrono::steady_clock::now())) throw Error(kStopped);
      throw Error(kResolveNoAnswer);
    }
    helper.answered_ = true;
    check_answer_cost("The Resolve helper", *line);
    std::optional<Reply> reply = parse_reply(*line);
    // Lines that don't read, and late answers to requests that gave up, are passed over.
    if (reply && reply->id == id) return std::move(*reply);
    if (++passed_over > kMaxPassedOver) {
      helper.stop();
      throw Error(kFlooded);
    }
  }
}

Reply resolve_command(ResolveHelper& helper, std::string_view command,
                      const std::optional<std::pair<std::string, std::string>>& field) {
  nlohmann::json request = {{"cmd", command}};
  if (field) request[field->first] = field->second;
  return resolve_request(helper, std::move(request), kResolveActionWait);
}

void kill_helper_process(std::optional<ResolveHelper>& slot) {
  // Dropping the helper kills it, closes its pipes, collects its exit and drops its lines.
  slot.reset();
}

}  // namespace vellora::resolve
