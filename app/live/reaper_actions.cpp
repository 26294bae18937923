/*
 * Carries out actions in REAPER through the bridge and accepts its answers only after comparing
 * them with the disk. Both ways in, one for single actions and one for renders, follow the same
 * order: stamp the files that matter, send the command with the expected project, check which
 * project the script acted on, then compare stamps. The stamps have to be taken before the command
 * goes out, or a file REAPER has just written would look unchanged. Single actions also read the
 * live state under `live_mutex` and, after a confirmed new version, write to the catalogue under
 * `db_mutex`; renders touch neither.
 */
#include "app/live/reaper_actions.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/daw_written.h"
#include "app/live/live_state.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/deliver/daw_render.h"
#include "core/library/index_path.h"
#include "core/library/notes.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// "render" is not among them: renders reach the bridge only through delivery.
constexpr std::array<std::string_view, 6> kReaperActions = {"save_version", "insert_media", "add_marker",
                                                            "save",         "open_project", "ping"};

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folds A to Z only; any other byte, including those of accented UTF-8 letters, has to match
// exactly.
bool same_ascii_caseless(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The stamps of the files of a folder, to tell afterwards which ones an action wrote.
std::map<std::string, FileStamp> folder_stamps(const fs::path& folder) {
  std::map<std::string, FileStamp> out;
  std::error_code ec;
  // With the error code passed in, a folder that can't be opened gives an empty map instead of a
  // throw, and each file found there later is then compared with a blank stamp.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    out[path_text(entry.path().filename())] = file_stamp(entry.path());
  }
  return out;
}

// The map is keyed by file name alone, so the answer means something only for a file in the folder
// that was stamped; callers test `same_folder` first. A name missing from the map is compared with
// a default stamp.
bool written_by_this_action(const std::map<std::string, FileStamp>& before, const fs::path& file) {
  auto it = before.find(path_text(file.filename()));
  return written_since(it == before.end() ? FileStamp{} : it->second, file);
}

bool same_folder(const fs::path& file, const fs::path& folder) {
  return same_session_file(file.parent_path(), folder);
}

// The version file the bridge names is the one asked for: beside `intended`, named
// "<base>_v<digits>" with its extension, and new or rewritten by this action.
bool is_new_version_of(const fs::path& file, const fs::path& intended,
                       const std::map<std::string, FileStamp>& before) {
  if (!same_folder(file, intended.parent_path())) return false;
  if (!same_ascii_caseless(path_text(file.extension()), path_text(intended.extension()))) return false;
  std::string stem = path_text(file.stem());
  // For "Song_v003.rpp" the base becomes "Song_v": "song_v004" passes, "Song_v" fails for having
  // nothing after the base, and "Song_v4b" fails the digits test. The number itself isn't compared
  // with the old one; the stamp decides whether the file is new.
  std::string base = split_version_suffix(path_text(intended.stem())).base + "_v";
  if (stem.size() <= base.size() || !same_ascii_caseless(stem.substr(0, base.size()), base)) return false;
  if (!is_digits(std::string_view(stem).substr(base.size()))) return false;
  return written_by_this_action(before, file);
}

// Why a save that the stamp shows wrote nothing didn't.
std::string unsaved_reason(const fs::path& file) {
  std::string name = session_display_name(file);
  if (::access(file.c_str(), W_OK) != 0 || ::access(file.parent_path().c_str(), W_OK) != 0) {
    return "REAPER couldn't save " + name + ": the file or its folder is read-only.";
  }
  return "REAPER didn't save " + name + ": the file is unchanged (was the save cancelled?).";
}

// Sets the message and leaves the other fields at their defaults, so assigning this over an answer
// also drops the path and files it carried.
BridgeResult refused(std::string message) {
  BridgeResult out;
  out.message = std::move(message);
  return out;
}

// The answer's word checked against the project meant: a refusal naming the project REAPER had
// open is worded as every DAW's, and success from a script that compared nothing isn't success.
void check_target(BridgeResult& answer, const std::string& intended) {
  // Comes before the test of `ok`, so an answer that names another open project is refused
  // whatever its `ok` says, and its path and files can't reach a caller.
  if (answer.open) {
    answer.ok = false;
    answer.message = other_session_open_message("REAPER", *answer.open, intended);
    answer.path.reset();
    answer.files.reset();
    return;
  }
  // A failure that names no other project keeps REAPER's own message.
  if (!answer.ok) return;
  if (!answer.checked) {
    answer = refused(kReaperOldBridge);
  } else if (!same_session_file(*answer.checked, intended)) {
    answer = refused(other_session_open_message("REAPER", *answer.checked, intended));
  }
}

std::string wait_text(const BridgeTimeout& timeout) {
  return bridge_timeout_text(timeout);
}

void store_version_note(App& app, const std::string& path, const std::string& note,
                        const std::optional<std::string>& tag) {
  AppState& state = app.state();
  {
    std::lock_guard lock(state.db_mutex);
    std::string body = trim(note);
    try {
      // A tag is enough for a note with an empty body. The note and the indexing have separate try
      // blocks, so a note that can't be stored doesn't keep the file out of the index.
      if (!body.empty() || tag) insert_note(state.db, path, body, tag);
    } catch (const std::exception&) {
      // The version is saved and REAPER keeps the note in the project; the answer stands.
    }
    try {
      index_path(state.db, path, unix_now());
    } catch (const std::exception&) {
      // The folder watcher catalogues the new file when it sees it.
    }
  }
  // Sent after the block above has released `db_mutex`, and also when one of the two writes
  // failed.
  emit_index_changed(app);
}

}  // namespace

BridgeWait reaper_wait(AppState& state, std::chrono::milliseconds limit) {
  BridgeWait wait;
  wait.limit = limit;
  wait.follow_status = true;
  // Holds `state` by reference, so the wait must not outlive it.
  wait.stop = [&state]() -> std::optional<std::string> {
    if (state.quitting.load()) return std::string("Vellora is quitting, so it stopped waiting for REAPER.");
    return std::nullopt;
  };
  return wait;
}

BridgeResult run_reaper_action(App& app, const std::string& intended_path, const std::string& action,
                               const std::map<std::string, std::string>& args,
                               std::chrono::milliseconds wait) {
  if (std::find(kReaperActions.begin(), kReaperActions.end(), action) == kReaperActions.end()) {
    throw Error("Unknown REAPER action " + action);
  }
  AppState& state = app.state();
  std::string intended = intended_path;
  {
    std::lock_guard lock(state.live_mutex);
    // A reference into the live state, valid only while `live_mutex` is held; the path is copied
    // out for use afterwards.
    const auto& status = state.live->reaper;
    if (!status) throw Error(kReaperNotConnected);
    if (intended.empty() && status->project) intended = status->project->path;
  }
  // Without a session named, the project REAPER reports open right now is the one meant.
  if (intended_path.empty()) {
    // Without a fresh status the path taken from the live state above stays in use.
    if (auto now = read_fresh_bridge_status(state.bridge_dir, std::chrono::seconds(3)); now && now->project) {
      intended = now->project->path;
    }
  }
  // REAPER answers a save of a project that has no file yet with its modal save dialog, which
  // holds the bridge until someone closes it.
  if (intended.empty() && action != "ping" && action != "open_project") return refused(kReaperSaveOnceFirst);

  BridgeArgs pairs;
  for (const auto& [name, value] : args) {
    // The caller's own "expect" is dropped so that the one appended below is the only one:
    // {"name": "Verse", "expect": "/a.rpp"} is sent as name=Verse and expect=`intended`.
    if (name != "session" && name != "expect") pairs.emplace_back(name, value);
  }
  if (action != "ping" && action != "open_project") pairs.emplace_back("expect", intended);

  fs::path file(intended);
  FileStamp before = file_stamp(file);
  std::map<std::string, FileStamp> folder_before;
  if (action == "save_version") folder_before = folder_stamps(file.parent_path());

  BridgeResult answer;
  try {
    answer = bridge_send_command(state.bridge_dir, action, pairs, reaper_wait(state, wait));
  } catch (const BridgeTimeout& timeout) {
    throw Error(wait_text(timeout));
  }
  if (action == "ping") return answer;
  if (action == "open_project") {
    auto it = args.find("path");
    // Checked against the path asked for, not `intended`, which is the project that was meant
    // before the switch.
    check_target(answer, it == args.end() ? std::string() : it->second);
    return answer;
  }
  check_target(answer, intended);
  if (!answer.ok) {
    answer.path.reset();
    return answer;
  }

  // An `ok` from the script isn't enough: the project file's stamp must have moved since before
  // the command.
  if (action == "save" && !written_since(before, file)) return refused(unsaved_reason(file));
  if (action == "save_version") {
    if (!answer.path || !is_new_version_of(fs::path(*answer.path), file, folder_before)) {
      return refused("REAPER answered " + (answer.path ? *answer.path : std::string("no file")) +
                     ", which isn't the new version of " + session_display_name(file) +
                     " Vellora asked for, so nothing was recorded.");
    }
    std::optional<std::string> tag;
    std::string note;
    if (auto it = args.find("note"); it != args.end()) note = it->second;
    if (auto it = args.find("tag"); it != args.end()) tag = it->second;
    store_version_note(app, *answer.path, note, tag);
  } else {
    // Only a version path that passed the checks above is handed on; other actions return none.
    answer.path.reset();
  }
  return answer;
}

std::vector<std::string> reaper_render(const fs::path& bridge_dir, const std::string& intended,
                                       const fs::path& folder, const std::string& name, bool stems,
                                       const BridgeWait& wait) {
  std::map<std::string, FileStamp> before = folder_stamps(folder);
  BridgeArgs args = {{"dir", path_text(folder)},      {"name", name},      {"bits", "24"}, {"rate", "0"},
                     {"stems", stems ? "yes" : "no"}, {"expect", intended}};
  BridgeResult answer;
  try {
    answer = bridge_send_command(bridge_dir, "render", args, wait);
  } catch (const BridgeTimeout& timeout) {
    throw Error(wait_text(timeout));
  }
  check_target(answer, intended);
  if (!answer.ok) throw Error(answer.message);
  std::vector<std::string> files;
  // An answer without a file list gives an empty loop and ends in the error after it.
  for (const auto& line : answer.files ? render_file_lines(*answer.files) : std::vector<std::string>{}) {
    if (line.empty()) continue;
    fs::path file(line);
    std::string stem = path_text(file.stem());
    // For stems of "Mix" the prefix is "Mix - ", six characters: "Mix - Bass" passes, while "Mix -
    // " alone fails for having no track name. A mix must be named exactly "Mix", case included.
    bool named = stems ? stem.size() > name.size() + 3 && stem.compare(0, name.size() + 3, name + " - ") == 0
                       : stem == name;
    // One line that fails any test rejects the whole render, including files already accepted. The
    // folder test precedes the stamp test, which looks files up by name only.
    if (!named || !same_ascii_caseless(path_text(file.extension()), ".wav") || !same_folder(file, folder) ||
        !written_by_this_action(before, file)) {
      throw Error("REAPER answered " + line + ", which isn't a file it rendered just now for " +
                  session_display_name(intended) + ", so it isn't delivered.");
    }
    files.push_back(line);
  }
  if (files.empty()) throw Error("REAPER didn't render any files (was the render cancelled?).");
  return files;
}

}  // namespace vellora
