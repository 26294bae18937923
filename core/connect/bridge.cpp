/*
 * Exchanges files with a script inside a DAW: bridge_send_command writes a command under a random
 * id into `commands`, then polls `results` for the answer of the same id. While it waits it can
 * also follow status.json, to stop early when the DAW is gone; the same file, if recent enough,
 * gives the status shown elsewhere. Folders are checked for ownership before a command is written,
 * and answers and statuses are read through read_own_file. The parsers skip unknown fields but
 * throw on repeated or missing required ones, and the waiting loop relies on that to tell an
 * unfinished answer from a whole one.
 */
#include "core/connect/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/file_descriptor.h"
#include "core/base/fsutil.h"
#include "core/base/json_cost.h"
#include "core/base/json_pull.h"
#include "core/base/random.h"
#include "core/base/text.h"

namespace vellora {
namespace fs = std::filesystem;
namespace {

// Answers and statuses are a few lines; a file far larger is not one.
constexpr size_t kMaxBridgeFile = 4 * 1024 * 1024;

// Keeps `=` and line feeds out of a name, as either would change how its line in the command file
// splits.
bool valid_argument_name(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A folder of this user, not a link, that only this user may write into.
bool folder_is_ours(const fs::path& folder, bool tighten) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 022) == 0) return true;
  // Mode 0775 has the group's write bit, so with `tighten` the folder becomes 0700; without it the
  // folder is left alone and refused.
  return tighten && ::chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

// A name that exists already isn't an error yet: the check below judges old and new folders alike,
// and also refuses a plain file or a link that made mkdir report EEXIST.
void make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error("creating " + path_text(folder), std::system_error(errno, std::generic_category()));
  }
  if (!folder_is_ours(folder, true)) {
    throw Error("The bridge folder " + path_text(folder) +
                " belongs to another user or others may write into it; Vellora won't use it");
  }
}

// The whole of a regular file of ours, opened without following a link; none when it is
// missing, someone else's, or too large.
std::optional<std::string> read_own_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type and owner are
  // then checked on the open descriptor, so the file that is checked is the file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 002) == 0 &&
      static_cast<size_t>(st.st_size) <= kMaxBridgeFile) {
    std::string text;
    char buffer[8192];
    bool failed = false;
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
      // The size is tested again because the file may have grown since fstat; a partial text is
      // never returned.
      if (text.size() > kMaxBridgeFile) {
        failed = true;
        break;
      }
    }
    if (!failed) out = std::move(text);
  }
  ::close(fd);
  return out;
}

// The keys of one object, each allowed once.
class Fields {
 public:
  // Enters the object at once, so the reader must stand at its opening brace when a Fields is
  // made.
  explicit Fields(JsonPull& in) : in_(in) { in_.begin_object(); }
  bool next(std::string& key) {
    if (!in_.next_key(key)) return false;
    if (!seen_.insert(key).second) in_.fail("duplicate field `" + key + "`");
    return true;
  }
  // Call it after the loop over next() has ended, since a key not reached yet counts as missing. A
  // key whose value is null counts as present.
  void require(const char* key) {
    if (!seen_.contains(key)) in_.fail(std::string("missing field `") + key + "`");
  }

 private:
  JsonPull& in_;
  std::set<std::string> seen_;
};

std::optional<std::string> optional_string(JsonPull& in, std::string_view what) {
  if (in.take_null()) return std::nullopt;
  return in.read_string(what);
}

std::optional<double> optional_number(JsonPull& in, std::string_view what) {
  if (in.take_null()) return std::nullopt;
  if (in.peek() != JsonPull::Kind::number) in.wrong_type(what, "f64");
  return in.read_number(what);
}

// Reads the object that follows the `project` key. Tempo, sample rate and cursor may be null or
// left out; the other fields must be there. Each branch has to consume its value, the unknown ones
// through skip_value, or the next key would be looked for in the wrong place.
ReaperProject read_project(JsonPull& in) {
  ReaperProject p;
  Fields fields(in);
  std::string key;
  while (fields.next(key)) {
    if (key == "name") {
      p.name = in.read_string("name");
    } else if (key == "path") {
      p.path = in.read_string("path");
    } else if (key == "dirty") {
      p.dirty = in.read_boolean("dirty");
    } else if (key == "playState") {
      p.play_state = static_cast<uint32_t>(in.read_unsigned("playState", UINT32_MAX));
    } else if (key == "playing") {
      p.playing = in.read_boolean("playing");
    } else if (key == "recording") {
      p.recording = in.read_boolean("recording");
    } else if (key == "tempo") {
      p.tempo = optional_number(in, "tempo");
    } else if (key == "sampleRate") {
      p.sample_rate = optional_number(in, "sampleRate");
    } else if (key == "tracks") {
      p.tracks = static_cast<uint32_t>(in.read_unsigned("tracks", UINT32_MAX));
    } else if (key == "cursor") {
      p.cursor = optional_number(in, "cursor");
    } else {
      in.skip_value();
    }
  }
  for (const char* required : {"name", "path", "dirty", "playState", "playing", "recording", "tracks"})
    fields.require(required);
  return p;
}

// An answer that stays unreadable this long is not one being written.
constexpr std::chrono::milliseconds kBridgeUnreadableGrace{1000};

std::optional<std::string> read_proc_stat(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

// Field 22 of /proc/PID/stat, counted after the command name's closing parenthesis (the name
// itself may hold spaces and parentheses).
std::optional<uint64_t> stat_start_time(std::string_view text) {
  // In `812 (a) b) S 1 …` the last parenthesis is the one before ` S`, so counting starts at `S`
  // as field 3 whatever the name holds.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  size_t at = close + 1;
  // After ")" come field 3 (state) onwards; the start time is field 22.
  for (int field = 3; field <= 22; ++field) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (field == 22) {
      uint64_t value = 0;
      // A line that ends before field 22 gets here with nothing left to read.
      if (end == at) return std::nullopt;
      for (size_t i = at; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      }
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

// The DAW behind the bridge ended: its script said it stopped, its process is gone, or, from a
// script that names no process, the status aged past `stale_after` while no long action runs.
bool daw_went_away(const fs::path& bridge_dir, std::chrono::milliseconds stale_after) {
  // Doubt counts as still running: a status that is missing, refused or unreadable gives false,
  // and the caller keeps waiting up to its own limit.
  fs::path path = bridge_dir / "status.json";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = read_own_file(path);
  if (!text) return false;
  BridgeProcess status;
  try {
    status = parse_bridge_process(*text);
  } catch (const Error&) {
    // Being rewritten; the next look reads it whole.
    return false;
  }
  if (status.stopped) return true;
  // With a process number the age of the file is never looked at, so a DAW that is slow to rewrite
  // its status isn't taken for closed. `busy` matters only to a script that gives no number.
  if (status.pid) return !bridge_process_alive(status);
  if (status.busy) return false;
  auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // A file dated in the future has a negative age and so isn't stale.
  return std::chrono::system_clock::now() - modified > stale_after;
}

nlohmann::ordered_json optional_json(const std::optional<double>& value) {
  // JSON has no way to write infinity or NaN, so both become null like a missing value.
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

BridgeTimeout::BridgeTimeout(bool taken) : Error(kBridgeNoAnswer), taken_(taken) {}

// Keeps a value on one line: `a\b`, a line feed and `c` become `a\\b\nc`. Backslashes are doubled
// so that a typed `\n` stays different from a real line break. Carriage returns are dropped, which
// turns a CRLF into a single `\n`.
std::string escape_bridge_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// The bridge folder goes first because the other two lie inside it. The folders above it are
// created if needed, but their owner and permissions aren't checked.
void ensure_bridge_dirs(const fs::path& bridge_dir) {
  std::error_code ec;
  fs::create_directories(bridge_dir.parent_path(), ec);
  if (ec) throw Error("creating " + path_text(bridge_dir.parent_path()), std::system_error(ec));
  make_private_folder(bridge_dir);
  make_private_folder(bridge_dir / "commands");
  make_private_folder(bridge_dir / "results");
}

// Only looks: unlike ensure_bridge_dirs it never changes the permissions, so a folder others may
// write into gives false.
bool bridge_dir_is_ours(const fs::path& bridge_dir) {
  return folder_is_ours(bridge_dir, false);
}

BridgeResult bridge_send_command(const fs::path& bridge_dir, std::string_view action, const BridgeArgs& args,
                                 std::chrono::seconds wait) {
  BridgeWait options;
  options.limit = wait;
  return bridge_send_command(bridge_dir, action, args, options);
}

// Both outcomes carry the same message inside the exception; this picks the text that tells
// whether the DAW had already taken the command.
std::string bridge_timeout_text(const BridgeTimeout& timeout) {
  return timeout.taken() ? kBridgeTookNoAnswer : kBridgeNoAnswer;
}

// A status without a process number counts as alive, as there is nothing to look up. With one, the
// start time is compared too, because the system hands the numbers of ended processes to new ones.
bool bridge_process_alive(const BridgeProcess& status) {
  if (!status.pid) return true;
  if (*status.pid <= 0) return false;
  auto text = read_proc_stat(*status.pid);
  if (!text) return false;
  // A process that ended but whose parent hasn't collected it yet is gone all the same.
  size_t close = text->rfind(')');
  // The state letter stands two places after the parenthesis, behind one space.
  if (close != std::string::npos && close + 2 < text->size() &&
      (text->at(close + 2) == 'Z' || text->at(close + 2) == 'X')) {
    return false;
  }
  if (!status.started) return true;
  auto started = stat_start_time(*text);
  // A start time that can't be read is no proof of another process, so the process counts as
  // alive.
  return !started || *started == *status.started;
}

// Blocks the calling thread until there is an answer, the limit passes, `stop` gives a reason or
// the DAW goes away. Only the answer returns, and one with `ok` false returns too, so callers must
// look at that field; the other ends throw.
BridgeResult bridge_send_command(const fs::path& bridge_dir, std::string_view action, const BridgeArgs& args,
                                 const BridgeWait& wait) {
  ensure_bridge_dirs(bridge_dir);
  std::string text = "action=" + escape_bridge_value(action) + "\n";
  for (const auto& [name, value] : args) {
    // The script keeps the last line of a name, so "action" would replace the action itself.
    if (!valid_argument_name(name) || name == "action") throw Error("bad argument name " + name);
    text += name + "=" + escape_bridge_value(value) + "\n";
  }

  std::string uuid = uuid_v4();
  std::string id;
  for (char c : uuid) {
    // The id names both the command and its result, so a late answer to an earlier command isn't
    // taken for this one.
    if (c != '-') id += c;
  }
  fs::path commands = bridge_dir / "commands";
  fs::path temporary = commands / (id + ".tmp");
  fs::path command = commands / (id + ".cmd");
  fs::path result = bridge_dir / "results" / (id + ".json");
  {
    // Written in full under `.tmp` and then renamed in the same folder, which happens in one step,
    // so a `.cmd` file is never seen half written.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw_errno();
    try {
      write_all(fd, text);
    } catch (...) {
      ::close(fd);
      ::unlink(temporary.c_str());
      throw;
    }
    if (::close(fd) != 0) throw_errno();
    if (::rename(temporary.c_str(), command.c_str()) != 0) throw_errno();
  }

  // Every early end takes back a command the DAW hasn't seen, so it isn't carried out later.
  auto give_up = [&](const std::string& why) -> Error {
    ::unlink(command.c_str());
    return Error(why);
  };
  // The steady clock keeps a change of the system's time from stretching or cutting the wait.
  auto start = std::chrono::steady_clock::now();
  // Set at the first failed look and not reset: if that is 3.0 s into the wait, the first look at
  // 4.0 s or later that fails again gives up.
  std::optional<std::chrono::steady_clock::time_point> unreadable_since;
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now - start >= wait.limit) {
      // A file still there was never seen by the DAW; gone means the DAW took it.
      bool withdrawn = ::unlink(command.c_str()) == 0;
      throw BridgeTimeout(!withdrawn);
    }
    struct stat st {};
    if (::lstat(result.c_str(), &st) == 0) {
      // A result that read_own_file refuses is treated like one that doesn't parse: it gets the
      // same grace and is then removed.
      std::optional<std::string> answer = read_own_file(result);
      // Tested before parsing, and ends the wait without any grace, since waiting wouldn't make
      // the answer smaller.
      if (answer && !json_cost_within_bound(*answer)) {
        ::unlink(result.c_str());
        throw Error(answer_over_cost_message("The DAW's bridge", answer->size()));
      }
      if (answer) {
        try {
          BridgeResult parsed = parse_bridge_result(*answer);
          ::unlink(result.c_str());
          return parsed;
        } catch (const Error&) {
          // Not complete yet, or not an answer: looked at again at the next poll.
        }
      }
      // The script renames whole answers into place, so one that still can't be read a moment
      // later never will be.
      if (!unreadable_since) unreadable_since = now;
      if (now - *unreadable_since >= kBridgeUnreadableGrace) {
        ::unlink(result.c_str());
        throw give_up(kBridgeUnreadable);
      }
    }
    if (wait.stop) {
      // Asked after the result was looked at, so an answer that can already be read wins over a
      // request to stop.
      if (auto why = wait.stop()) throw give_up(*why);
    }
    if (wait.follow_status && daw_went_away(bridge_dir, wait.stale_after)) {
      // An answer written just before the DAW ended still counts.
      if (auto answer = read_own_file(result)) {
        try {
          BridgeResult parsed = parse_bridge_result(*answer);
          ::unlink(result.c_str());
          return parsed;
        } catch (const Error&) {
          // Unreadable: the DAW's end is what the user is told.
        }
      }
      throw give_up(kBridgeDawClosed);
    }
    // Sleeping comes last, so the first look happens as soon as the command is in place.
    std::this_thread::sleep_for(kBridgePollInterval);
  }
}

// Throws for text that is cut short or lacks `id`, `ok` or `message`, which bridge_send_command
// takes as not ready yet. The id is returned as read, without comparing it to the command's.
BridgeResult parse_bridge_result(std::string_view text) {
  JsonPull in(text);
  BridgeResult r;
  Fields fields(in);
  std::string key;
  while (fields.next(key)) {
    if (key == "id") {
      r.id = in.read_string("id");
    } else if (key == "ok") {
      r.ok = in.read_boolean("ok");
    } else if (key == "message") {
      r.message = in.read_string("message");
    } else if (key == "path") {
      r.path = optional_string(in, "path");
    } else if (key == "version") {
      r.version = optional_number(in, "version");
    } else if (key == "files") {
      r.files = optional_string(in, "files");
    } else if (key == "checked") {
      r.checked = optional_string(in, "checked");
    } else if (key == "open") {
      r.open = optional_string(in, "open");
    } else {
      in.skip_value();
    }
  }
  fields.require("id");
  fields.require("ok");
  fields.require("message");
  in.finish();
  return r;
}

BridgeStatus parse_bridge_status(std::string_view text) {
  check_answer_cost("REAPER's bridge", text);
  // A bridge script installed before the script replaced bytes that aren't UTF-8 writes a
  // project's name and path as REAPER gives them.
  const std::string valid = to_valid_utf8(text);
  JsonPull in(valid);
  BridgeStatus s;
  Fields fields(in);
  std::string key;
  while (fields.next(key)) {
    if (key == "bridge") {
      s.bridge = in.read_string("bridge");
    } else if (key == "time") {
      s.time = in.read_signed("time");
    } else if (key == "project") {
      // A null project leaves `s.project` empty, the same as when the key is absent.
      if (!in.take_null()) s.project = read_project(in);
    } else if (key == "stopped") {
      s.stopped = in.read_boolean("stopped");

    } else {
      in.skip_value();
    }
  }
  fields.require("bridge");
  fields.require("time");
  in.finish();
  return s;
}

// Reads the same status.json as parse_bridge_status but requires no field, so a script that writes
// neither `pid` nor `started` still gives a result, judged by its age instead.
BridgeProcess parse_bridge_process(std::string_view text) {
  check_answer_cost("REAPER's bridge", text);
  const std::string valid = to_valid_utf8(text);
  JsonPull in(valid);
  BridgeProcess p;
  Fields fields(in);
  std::string key;
  while (fields.next(key)) {
    if (key == "stopped") {
      p.stopped = in.read_boolean("stopped");
    } else if (key == "pid") {
      p.pid = in.read_signed("pid");
    } else if (key == "started") {
      p.started = in.read_unsigned("started", UINT64_MAX);
    } else if (key == "busy") {
      p.busy = optional_string(in, "busy");
    } else {
      in.skip_value();
    }
  }
  in.finish();
  return p;
}

std::optional<std::string> read_fresh_bridge_text(const fs::path& bridge_dir,
                                                  std::chrono::nanoseconds max_age) {
  fs::path path = bridge_dir / "status.json";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // With a `max_age` of 3 s, a file written 5 s ago gives none. The age is tested before the
  // content is read, so an old status costs only one lstat.
  if (std::chrono::system_clock::now() - modified > max_age) return std::nullopt;
  // The folder is checked as well as the file, because whoever may write into the folder can
  // replace what is in it.
  if (!bridge_dir_is_ours(bridge_dir)) return std::nullopt;
  return read_own_file(path);
}

std::optional<BridgeStatus> read_fresh_bridge_status(const fs::path& bridge_dir,
                                                     std::chrono::nanoseconds max_age) {
  auto text = read_fresh_bridge_text(bridge_dir, max_age);
  if (!text) return std::nullopt;
  try {
    return parse_bridge_status(*text);
  } catch (const Error&) {
    // A broken status reads as no status; the script rewrites it within half a second.
    return std::nullopt;
  }
}

// Missing values are written as null instead of being left out, so the keys and their order stay
// the same for every result. `checked` and `open` aren't passed on.
nlohmann::ordered_json bridge_result_json(const BridgeResult& r) {
  nlohmann::ordered_json out;
  out["id"] = r.id;
  out["ok"] = r.ok;
  out["message"] = r.message;
  out["path"] = optional_json(r.path);
  out["version"] = optional_json(r.version);
  out["files"] = optional_json(r.files);
  return out;
}

// Keeps two cases apart: null as a whole means there is no status, while an object with a null
// `project` means the bridge answered without a project.
nlohmann::ordered_json bridge_status_json(const std::optional<BridgeStatus>& status) {
  if (!status) return nullptr;
  nlohmann::ordered_json out;
  out["bridge"] = status->bridge;
  out["time"] = status->time;
  if (const auto& p = status->project) {
    nlohmann::ordered_json project;
    project["name"] = p->name;
    project["path"] = p->path;
    project["dirty"] = p->dirty;
    project["playState"] = p->play_state;
    project["playing"] = p->playing;
    project["recording"] = p->recording;
    project["tempo"] = optional_json(p->tempo);
    project["sampleRate"] = optional_json(p->sample_rate);
    project["tracks"] = p->tracks;
    project["cursor"] = optional_json(p->cursor);
    out["project"] = std::move(project);
  } else {
    out["project"] = nullptr;
  }
  out["stopped"] = status->stopped;
  return out;
}

}  // namespace vellora
