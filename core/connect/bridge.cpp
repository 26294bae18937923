#include "core/connect/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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
  return tighten && ::chmod(folder.c_str(), st.st_mode & 0700) == 0;
}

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
  explicit Fields(JsonPull& in) : in_(in) { in_.begin_object(); }
  bool next(std::string& key) {
    if (!in_.next_key(key)) return false;
    if (!seen_.insert(key).second) in_.fail("duplicate field `" + key + "`");
    return true;
  }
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

nlohmann::ordered_json optional_json(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

BridgeTimeout::BridgeTimeout(bool taken) : Error(kBridgeNoAnswer), taken_(taken) {}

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

void ensure_bridge_dirs(const fs::path& bridge_dir) {
  std::error_code ec;
  fs::create_directories(bridge_dir.parent_path(), ec);
  if (ec) throw Error("creating " + path_text(bridge_dir.parent_path()), std::system_error(ec));
  make_private_folder(bridge_dir);
  make_private_folder(bridge_dir / "commands");
  make_private_folder(bridge_dir / "results");
}

bool bridge_dir_is_ours(const fs::path& bridge_dir) {
  return folder_is_ours(bridge_dir, false);
}

BridgeResult bridge_send_command(const fs::path& bridge_dir, std::string_view action, const BridgeArgs& args,
                                 std::chrono::seconds wait) {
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
    if (c != '-') id += c;
  }
  fs::path commands = bridge_dir / "commands";
  fs::path temporary = commands / (id + ".tmp");
  fs::path command = commands / (id + ".cmd");
  fs::path result = bridge_dir / "results" / (id + ".json");
  {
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

  auto start = std::chrono::steady_clock::now();
  while (true) {
    if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start) >= wait) {
      // A file still there was never seen by the DAW; gone means the DAW took it.
      bool withdrawn = ::unlink(command.c_str()) == 0;
      throw BridgeTimeout(!withdrawn);
    }
    if (auto answer = read_own_file(result)) {
      if (!json_cost_within_bound(*answer)) {
        ::unlink(result.c_str());
        throw Error(answer_over_cost_message("The DAW's bridge", answer->size()));
      }
      try {
        BridgeResult parsed = parse_bridge_result(*answer);
        ::unlink(result.c_str());
        return parsed;
      } catch (const Error&) {
        // Not complete yet, or not an answer: looked at again at the next poll.
      }
    }
    std::this_thread::sleep_for(kBridgePollInterval);
  }
}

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

std::optional<std::string> read_fresh_bridge_text(const fs::path& bridge_dir,
                                                  std::chrono::nanoseconds max_age) {
  fs::path path = bridge_dir / "status.json";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (std::chrono::system_clock::now() - modified > max_age) return std::nullopt;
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
