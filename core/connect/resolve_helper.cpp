#include "core/connect/resolve_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/text.h"

extern char** environ;

namespace vellora::resolve {
namespace fs = std::filesystem;

namespace {

constexpr const char* kHelperFile = "vellora_resolve.py";
constexpr const char* kHelperTemp = "vellora_resolve.py.tmp";
constexpr const char* kNoAnswer = "Resolve didn't answer in time";
constexpr const char* kStopped = "The Resolve helper stopped";
constexpr const char* kFlooded = "The Resolve helper sent more than Vellora reads at once, so Vellora stopped it";
// The helper answers one short line per request; anything near these sizes is not its answers
// (a module that prints in a loop), and is cut off rather than let grow the program.
constexpr LineLimits kHelperOutput{.max_line = 1u << 20, .max_lines = 10000, .max_bytes = 8u << 20};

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
  if (late) throw Error(kNoAnswer);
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

// The application's environment with Resolve's three variables set; PYTHONPATH names only
// Resolve's modules, so nothing else on it can stand in for them.
std::vector<std::string> helper_environment(const ResolveScripting& scripting) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "PYTHONPATH" || name == "RESOLVE_SCRIPT_API" || name == "RESOLVE_SCRIPT_LIB") continue;
    env.emplace_back(text);
  }
  env.push_back("RESOLVE_SCRIPT_API=" + scripting.api.string());
  env.push_back("RESOLVE_SCRIPT_LIB=" + scripting.lib.string());
  env.push_back("PYTHONPATH=" + (scripting.api / "Modules").string());
  return env;
}

// Starts `python -u helper` with its standard input and output piped to us and its error
// output on the null device. Returns the process and our ends of the pipes.
std::pair<pid_t, ChildPipes> spawn_helper(const fs::path& python, const fs::path& helper,
                                          const ResolveScripting& scripting) {
  const char* context = "Couldn't start Python for the Resolve helper";
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw system_error(context, errno);
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    const int error = errno;
    close_fd(to_child[0]);
    close_fd(to_child[1]);
    throw system_error(context, error);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The program ignores SIGPIPE and threads may block signals; the helper starts with the
  // defaults and nothing blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = python.string();
  const std::string script = helper.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-u"),
                             const_cast<char*>(script.c_str()), nullptr};
  std::vector<std::string> env = helper_environment(scripting);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(to_child[0]);
  close_fd(from_child[1]);
  ChildPipes pipes{to_child[1], from_child[0], -1};
  if (rc != 0) {
    close_child_pipes(pipes);
    throw system_error(context, rc);
  }
  return {pid, pipes};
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

ResolveHelper::ResolveHelper(pid_t pid, int stdin_fd, std::shared_ptr<LineChannel> lines)
    : pid_(pid), lines_(std::move(lines)) {
  pipes_.in = stdin_fd;
}

ResolveHelper::ResolveHelper(ResolveHelper&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      pipes_(other.pipes_),
      lines_(std::move(other.lines_)),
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
  ResolveHelper running(pid, pipes.in, lines);
  try {
    std::thread(read_lines, pipes.out, lines).detach();
  } catch (const std::exception& e) {
    ::close(pipes.out);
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
  write_request(helper.pipes_.in, text, deadline);
  for (;;) {
    std::optional<std::string> line = helper.lines_->next(deadline);
    if (!line && helper.lines_->flooded()) {
      helper.stop();
      throw Error(kFlooded);
    }
    if (!line) throw Error(kNoAnswer);
    std::optional<Reply> reply = parse_reply(*line);
    // Lines that don't read, and late answers to requests that gave up, are passed over.
    if (reply && reply->id == id) return std::move(*reply);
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
