#include "app/live/audacity_actions.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/live/connections.h"
#include "app/live/daw_written.h"
#include "core/base/error.h"
#include "core/base/text.h"
#include "core/connect/audacity/audacity_pipe.h"
#include "core/connect/audacity/audacity_tracks.h"
#include "core/history/version_names.h"
#include "platform/front_app.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace audacity;

// How long an Audacity action waits for Audacity to take a new client on its pipe.
constexpr std::chrono::seconds kAudacityReopenWait{3};

std::string arg_or(const LiveActionArgs& args, const std::string& key, std::string fallback) {
  auto it = args.find(key);
  return it == args.end() ? std::move(fallback) : it->second;
}

// The "name" argument when it holds something besides white space, else "Note".
std::string label_name(const LiveActionArgs& args) {
  std::string name = arg_or(args, "name", "");
  return trim(name).empty() ? "Note" : name;
}

std::string padded_number(uint32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

LiveActionResult refused(std::string message) {
  return LiveActionResult{false, std::move(message), std::nullopt};
}

// "Import2:" or "SaveProject2:" with a file name, refused before sending when Audacity couldn't
// read it whole.
std::string file_command(const std::string& start, const fs::path& file, const std::string& end = "") {
  std::string command = start + audacity_quote(path_text(file)) + end;
  if (command.size() > kAudacityLineMax) {
    throw Error("The path " + path_text(file) +
                " is too long for Audacity's scripting pipe, so Vellora sent nothing");
  }
  return command;
}

AudacityPipe& pipe_of(ConnectionState& connections) {
  // The monitor drops the pipe when Audacity was too busy to answer its question, and Audacity
  // takes a moment to listen again for the next client: the action opens the pipe itself
  // rather than fail while Audacity runs.
  if (!connections.audacity_pipe) {
    try {
      connections.audacity_pipe = connect_audacity(audacity_pipe_paths(::getuid()), kAudacityReopenWait);
    } catch (const Error& e) {
      throw Error("Audacity's scripting pipe isn't connected", e);
    }
  }
  return *connections.audacity_pipe;
}

std::optional<uint32_t> wave_tracks(AudacityPipe& pipe, std::chrono::milliseconds wait) {
  return audacity_wave_tracks(audacity_command(pipe, "GetInfo: Type=Tracks Format=JSON", wait));
}

}  // namespace

AudacityFront read_audacity_front() {
  AudacityOpenFiles open = audacity_open_files("/proc", ::getuid());
  std::optional<AudacityWindow> window;
  if (!open.processes.empty()) {
    FrontApp display;
    if (auto top = display.top_window_of(open.processes)) window = AudacityWindow{top->title, top->dialog};
  }
  return audacity_front(open, window);
}

LiveActionResult audacity_action(ConnectionState& connections, const std::string& intended,
                                 const std::string& action, const LiveActionArgs& args) {
  const bool saving = action == "save" || action == "save_version";
  if (!saving && action != "add_marker" && action != "insert_media") throw Error("Audacity can't do that.");
  // What Audacity couldn't take whole is refused before anything reaches it.
  std::string label;
  std::string file;
  if (action == "add_marker") {
    label = label_name(args);
    check_label_name(label);
  } else if (action == "insert_media") {
    file = arg_or(args, "path", "");
    // Audacity shows a modal error for a file it can't open, which would hold the pipe: only
    // a file of audio that can be read is sent.
    check_media_to_insert(file);
    file_command("Import2: Filename=", file);
  }

  // The project is read as the action runs: Audacity may have switched projects a moment ago,
  // and a save under the name of the project meant would file one song's work as another's.
  const AudacityFront front =
      connections.audacity_front ? connections.audacity_front() : read_audacity_front();
  if (auto why = audacity_front_refusal(front, saving)) return refused(*why);
  std::string session;
  if (front.kind == AudacityFront::Kind::project) {
    session = path_text(front.path);
    if (!intended.empty() && !same_session_file(front.path, intended))
      return refused(other_session_open_message("Audacity", front.path, intended));
  } else if (!intended.empty()) {
    return refused("Audacity has a project that was never saved in front now, not " +
                   session_display_name(intended) + ".");
  }

  AudacityPipe& pipe = pipe_of(connections);
  const AudacityWaits& waits = connections.audacity_waits;
  // Once a request is on the pipe Audacity carries it out in its own time: a wait that ends
  // first says so, rather than that nothing happened.
  bool requested = false;
  try {
    if (action == "save") {
      const FileStamp before = file_stamp(session);
      requested = true;
      audacity_command(pipe, "Save:", waits.save);
      // Audacity can answer OK without writing (a dialog it showed was dismissed): only a file
      // written just now counts as saved.
      if (!written_since(before, session)) return refused("Audacity didn't save " + session);
      return LiveActionResult{true, "Saved", std::nullopt};
    }
    if (action == "save_version") {
      auto [path, number] = live_save_version_name(fs::path(session), "aup3");
      const std::string command = file_command("SaveProject2: Filename=", path, " AddToHistory=1");
      const FileStamp before = file_stamp(path);
      requested = true;
      audacity_command(pipe, command, waits.save_version);
      if (!written_since(before, path)) return refused("Audacity didn't save " + path_text(path));
      // Audacity now has the new version open, though its recent list says so only later.
      remember_audacity_save(connections.audacity_saved, path, session);
      return LiveActionResult{true, "Saved v" + padded_number(number), path_text(path)};
    }
    if (action == "insert_media") {
      const auto before = wave_tracks(pipe, waits.question);
      requested = true;
      audacity_command(pipe, file_command("Import2: Filename=", file), waits.import);
      const auto after = wave_tracks(pipe, waits.question);
      if (!before || !after)
        return refused("Audacity took " + file + ", but Vellora can't read its tracks to tell");
      if (*after <= *before) return refused("Audacity didn't add a track for " + file);
      return LiveActionResult{true, "Imported to a new track", std::nullopt};
    }
    audacity_labels(pipe, label, waits.labels);
    return LiveActionResult{true, "Label added", std::nullopt};
  } catch (const Error& e) {
    // A pipe left mid-exchange may still carry late answers: the next action starts afresh.
    connections.audacity_pipe.reset();
    if (requested && e.message() == kAudacityNoAnswer) throw Error(kTookRequest);
    throw;
  }
}

}  // namespace vellora
