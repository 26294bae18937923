#include "app/live/daw_actions.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/ardour_live.h"
#include "app/live/connections.h"
#include "core/audio/decode.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/history/version_names.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr const char* kSaveOnceFirst = "Save the project once in Audacity first.";
// How long an Audacity action waits for Audacity to take a new client on its pipe.
constexpr std::chrono::seconds kAudacityReopenWait{3};

std::string arg_or(const LiveActionArgs& args, const std::string& key, std::string fallback) {
  auto it = args.find(key);
  return it == args.end() ? std::move(fallback) : it->second;
}

// The "name" argument when it holds something besides white space, else "Note".
std::string marker_name(const LiveActionArgs& args) {
  std::string name = arg_or(args, "name", "");
  return trim(name).empty() ? "Note" : name;
}

std::string padded_number(uint32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

LiveActionResult done(std::string message, std::optional<std::string> path = std::nullopt) {
  return LiveActionResult{true, std::move(message), std::move(path)};
}

LiveActionResult audacity_action(ConnectionState& connections, const std::string& open_path,
                                 const std::string& action, const LiveActionArgs& args) {
  using namespace audacity;
  // The project Vellora itself had Audacity save or make last is newer news than the monitor's
  // last round, which may have run before it; the monitor forgets it once Audacity shows
  // another project.
  const std::string session_path =
      connections.audacity_saved ? path_text(connections.audacity_saved->path) : open_path;
  // Audacity answers a save of a project that was never saved with a modal dialog of its own,
  // which holds the pipe until someone closes it, and saves nothing; a project it didn't
  // confirm by name would be saved over another one. Neither gets near the pipe.
  if ((action == "save" || action == "save_version") && session_path.empty()) throw Error(kSaveOnceFirst);
  // The monitor drops the pipe when Audacity was too busy to answer its question, and Audacity
  // takes a moment to listen again for the next client: the action opens the pipe itself
  // rather than fail while Audacity runs.
  for (const auto until = clock::now() + kAudacityReopenWait; !connections.audacity_pipe;) {
    try {
      connections.audacity_pipe = open_audacity_pipe();
    } catch (const Error&) {
      if (clock::now() > until) throw Error("Audacity's scripting pipe isn't connected");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  AudacityPipe& pipe = *connections.audacity_pipe;
  std::error_code ec;
  if (action == "save") {
    const auto before = fs::last_write_time(fs::path(session_path), ec);
    audacity_command(pipe, "Save:", kSaveWait);
    // Audacity can answer OK without writing (a dialog it showed was dismissed): only a file
    // written just now counts as saved.
    const auto after = fs::last_write_time(fs::path(session_path), ec);
    if (ec || after == before) throw Error("Audacity didn't save " + session_path);
    return done("Saved");
  }
  if (action == "save_version") {
    auto [path, number] = live_save_version_name(fs::path(session_path), "aup3");
    audacity_command(pipe, "SaveProject2: Filename=" + audacity_quote(path_text(path)) + " AddToHistory=1",
                     kSaveVersionWait);
    if (!fs::is_regular_file(path, ec)) throw Error("Audacity didn't save " + path_text(path));
    // Audacity now has the new version open, though its recent list says so only later.
    remember_audacity_save(connections.audacity_saved, path, session_path);
    return done("Saved v" + padded_number(number), path_text(path));
  }
  if (action == "insert_media") {
    const std::string file = arg_or(args, "path", "");
    // Audacity shows a modal error for a file it can't open, which would hold the pipe: only a
    // file of audio that can be read is sent.
    check_media_to_insert(file);
    audacity_command(pipe, "Import2: Filename=" + audacity_quote(file), kImportWait);
    return done("Imported to a new track");
  }
  if (action == "add_marker") {
    audacity_labels(pipe, marker_name(args));
    return done("Label added");
  }
  throw Error("Audacity can't do that.");
}

}  // namespace

void check_media_to_insert(const std::string& file) {
  std::error_code ec;
  if (file.empty()) throw Error("No file to import");
  if (fs::is_directory(fs::path(file), ec)) throw Error("That's a folder, not a file");
  if (!fs::exists(fs::path(file), ec)) throw Error(file + " isn't there");
  check_audio_readable(fs::path(file));
}

Json live_action_result_json(const LiveActionResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["path"] = result.path ? Json(*result.path) : Json(nullptr);
  return out;
}

LiveActionResult live_action_blocking(App& app, const std::string& daw, const std::string& session_path,
                                      const std::string& action, const LiveActionArgs& args) {
  AppState& state = app.state();
  try {
    if (daw == "ableton") return ableton_live_action(state, session_path, action, args);
    if (daw == "ardour" || daw == "audacity" || daw == "resolve") {
      // Held for the whole exchange, answers included, so one exchange at a time uses the
      // socket, the pipe or the helper.
      std::lock_guard lock(state.connections_mutex);
      ConnectionState& connections = *state.connections;
      if (daw == "ardour") return ardour_live_action(connections, session_path, action, args);
      if (daw == "audacity") return audacity_action(connections, session_path, action, args);
      return resolve_live_action(state, connections.resolve, session_path, action, args);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(error_text(e));
  }
  throw std::runtime_error(daw + " has no live connection");
}

}  // namespace vellora
