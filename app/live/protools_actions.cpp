/*
 * Carries out actions, mix bounces and session opening in Pro Tools through the client AppState
 * keeps behind its ptsl lock. Actions on a session and bounces first check which session is open
 * and then act under the same hold of the lock. An answer from Pro Tools isn't taken as proof of
 * an effect: file stamps, marker counts or track counts from before the command are compared with
 * those after it. An effect that can't be seen comes back from protools_action as a refused
 * result, whereas protools_bounce_mix throws.
 */
#include "app/live/protools_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/live/daw_written.h"
#include "app/live/saved_version.h"
#include "app/protools/client.h"
#include "app/protools/operations.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/settings.h"
#include "core/connect/protools/protools_protocol.h"
#include "core/deliver/daw_render.h"
#include "core/history/version_names.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
namespace command = protools::command;
using nlohmann::json;

constexpr const char* kProTools = "Pro Tools";

// The fallback applies only when the key is absent; an argument given as an empty string is
// returned empty.
std::string arg_or(const LiveActionArgs& args, const std::string& key, std::string fallback) {
  auto it = args.find(key);
  return it == args.end() ? std::move(fallback) : it->second;
}

// The refusal when Pro Tools has another session open than `intended` now; none when it has
// that one.
std::optional<std::string> other_session(PtslClient& client, const fs::path& intended) {
  // With no session open the message gets an empty path, so having none open is a refusal too.
  std::optional<std::string> open = ptsl_open_session_path(client);
  if (open && same_session_file(*open, intended)) return std::nullopt;
  return other_session_open_message(kProTools, open.value_or(""), intended);
}

LiveActionResult refused(std::string message) {
  return {false, std::move(message), std::nullopt};
}

LiveActionResult save(PtslClient& client, const fs::path& session) {
  // The stamp has to be taken before the command, or a write by this save couldn't be told from an
  // older one.
  FileStamp before = file_stamp(session);
  ptsl_send_command(client, command::save_session, nullptr);
  // A save Pro Tools queued and dropped, a dialog it dismissed, a read-only folder: only a
  // session file written just now is a save.
  if (!written_since(before, session)) {
    return refused("Pro Tools answered, but " + path_text(session.filename()) +
                   " wasn't written just now, so Vellora can't say it saved.");
  }
  return {true, "Saved", std::nullopt};
}

LiveActionResult save_version(PtslClient& client, const fs::path& session) {
  fs::path folder = session.parent_path();
  // A bare file name has no parent path, and without a folder there is neither a place to look for
  // earlier versions nor one to save to.
  if (folder.empty()) throw Error("No session folder");
  // The version suffix is taken off before numbering, so saving from a numbered version continues
  // the series under the same base name.
  std::string base = split_version_suffix(next_entry_stem(path_text(session.filename()))).base;
  uint32_t number = next_version_number(folder, base);
  std::string name = version_file_name(base, number, "");
  // Pro Tools is given the name and the folder separately, without an extension; this is the path
  // at which the result is then expected.
  fs::path saved = folder / (name + ".ptx");
  FileStamp before = file_stamp(saved);
  ptsl_send_command(client, command::save_session_as,
                    protools::Body{{"session_name", name}, {"session_location", path_text(folder)}});
  if (!written_since(before, saved)) {
    // When missing_after_daw has no explanation to offer, the plain sentence with the path is
    // used.
    return refused(
        missing_after_daw(kProTools, saved).value_or("Pro Tools didn't write " + path_text(saved)));
  }
  // The number is padded to three digits, so 7 reads "Saved v007". The path goes along in the
  // result, which protools_action passes on for recording.
  return {true, fmt::format("Saved v{:03}", number), path_text(saved)};
}

LiveActionResult add_marker(PtslClient& client, const LiveActionArgs& args) {
  std::string name = arg_or(args, "name", "Note");
  // Counts equal names instead of looking for one, since markers may share a name: with two called
  // "Note" before, only three or more afterwards prove a new one.
  auto named = [&](const std::vector<std::string>& names) {
    return std::count(names.begin(), names.end(), name);
  };
  // Empty means that the list couldn't be read, which is different from a count of 0.
  std::optional<std::ptrdiff_t> before;
  try {
    before = named(ptsl_memory_location_names(client));
  } catch (const std::exception&) {
    // A Pro Tools that can't list its memory locations still takes a new one; the answer then
    // says only that it was sent.
  }
  auto playhead = ptsl_send_command(client, command::playhead, protools::Body{{"time_scale", 5}});
  const auto& in_time = protools::member(playhead, "in_time");
  // Without a readable playhead position the marker goes to "0". The same value serves as start
  // and end, so the marker is a point and not a range.
  std::string at = in_time.is_string() ? in_time.get<std::string>() : "0";
  protools::Body body = {{"name", name},
                         {"start_time", at},
                         {"end_time", at},
                         {"time_properties", 1},
                         {"reference", 2},
                         {"general_properties", {{"track_visibility", false}}},
                         {"comments", "Added from Vellora"},
                         {"location", 1}};
  ptsl_send_command(client, command::create_memory_location, body);
  if (!before)
    return {true, "Sent to Pro Tools; it couldn't list its memory locations to confirm it", std::nullopt};
  // The list is read again only when there is an earlier count to compare with. An unchanged count
  // means the command was answered without adding anything.
  if (named(ptsl_memory_location_names(client)) <= *before) {
    return refused("Pro Tools answered, but no new memory location named \u201c" + name + "\u201d is there.");
  }
  return {true, "Memory location added", std::nullopt};
}

LiveActionResult insert_media(PtslClient& client, const LiveActionArgs& args) {
  std::string file = arg_or(args, "path", "");
  std::optional<size_t> before;
  try {
    before = ptsl_track_count(client);
  } catch (const std::exception&) {
    // As for memory locations: the import is still sent, and the answer says what is known.
  }
  ptsl_import_audio(client, {file});
  if (!before) return {true, "Sent to Pro Tools; it couldn't list its tracks to confirm it", std::nullopt};
  // New tracks are the evidence of an import: from 12 tracks, a count of 12 or less afterwards is
  // refused and 13 or more is accepted.
  if (ptsl_track_count(client) <= *before) {
    return refused("Pro Tools answered, but no new track is there for " +
                   path_text(fs::path(file).filename()) + ".");
  }
  return {true, "Imported to a new track", std::nullopt};
}

}  // namespace

LiveActionResult protools_action(App& app, const std::string& intended_session, const std::string& action,
                                 const LiveActionArgs& args) {
  static const std::vector<std::string> known = {"save", "save_version", "add_marker", "insert_media",
                                                 "ping"};
  // Unknown names are turned away before the client is locked. This check also lets the last
  // branch below assume insert_media, so an action added to the list needs a branch of its own.
  if (std::find(known.begin(), known.end(), action) == known.end()) throw Error("Unknown action " + action);
  LiveActionResult result;
  {
    // One hold for the whole action, the question which session is open included, so no other
    // request comes between the check and the act.
    auto client = app.state().ptsl.lock();
    // A ping needs no session, so it comes before the session checks. The state it reads is
    // dropped; the question only has to succeed without throwing.
    if (action == "ping") {
      ptsl_session_state(*client);
      return {true, "Pro Tools answered", std::nullopt};
    }
    if (intended_session.empty()) throw Error("Vellora can't tell which Pro Tools session you mean.");
    const fs::path session(intended_session);
    // Returning from inside the block releases the client and skips the recording step at the end.
    if (auto other = other_session(*client, session)) return refused(*other);
    if (action == "save") {
      result = save(*client, session);
    } else if (action == "save_version") {
      result = save_version(*client, session);
    } else if (action == "add_marker") {
      result = add_marker(*client, args);
    } else {
      result = insert_media(*client, args);
    }
  }
  // Runs after the block, when the client is free again, so recording a version doesn't hold up
  // other Pro Tools requests. A save_version result is handed over even when the save was refused.
  if (action == "save_version") record_saved_version(app, result, arg_or(args, "note", ""));
  return result;
}

std::string protools_bounce_mix(AppState& state, const fs::path& project, const fs::path& seen_session,
                                const fs::path& bounces, const std::string& date) {
  // The setting is copied out and the catalogue lock released before the client is locked, so this
  // function never holds both and a long bounce doesn't block the catalogue.
  std::optional<std::string> setting;
  {
    std::lock_guard lock(state.db_mutex);
    setting = read_protools_mix_source(state.db);
  }
  auto client = state.ptsl.lock();
  // The name and the rate come from the session open now: the live state's may be a moment old.
  std::optional<ProToolsState> open = ptsl_session_state(*client);
  // Any session inside the project folder will do, not just the one last seen; `seen_session` only
  // serves the wording of the error.
  if (!open || !lies_inside(fs::path(open->path), project)) {
    throw Error(other_session_open_message(kProTools, open ? open->path : "", seen_session));
  }
  BounceSource source;
  if (setting) {
    source = bounce_source_from_setting(*setting);
  } else {
    // With no source set, the first one Pro Tools lists is bounced, so an empty list has to be
    // caught before front() is called.
    std::vector<MixSource> listed = ptsl_mix_sources(*client);
    if (listed.empty()) throw Error("Pro Tools didn't list any outputs to bounce");
    source.type = listed.front().kind == "bus" ? 2 : 1;
    source.name = listed.front().name;
  }
  // The name is made unique within the bounces folder, so that an earlier mix of the same session
  // and date keeps its file.
  std::string name =
      unique_render_name(bounces, render_base_name(open->path) + " mix " + date, RenderMode::mix);
  // This path must agree with the name and folder sent in the body below, because the check
  // afterwards looks nowhere else.
  fs::path bounced = bounces / (name + ".wav");
  FileStamp before = file_stamp(bounced);
  ptsl_send_command(*client, command::export_mix,
                    protools_bounce_body(name, source, bounce_sample_rate(open->sample_rate), bounces));
  if (!written_since(before, bounced)) {
    throw Error(
        missing_after_daw(kProTools, bounced).value_or("Pro Tools didn't write " + path_text(bounced)));
  }
  return path_text(bounced);
}

ProToolsOpen open_in_protools(AppState& state, const std::string& path) {
  auto client = state.ptsl.lock();
  try {
    ptsl_send_command(*client, command::open_session, protools::Body{{"session_path", path}});
  } catch (const Error& e) {
    // Pro Tools holds the request: handing the file to the desktop as well would open it twice.
    if (e.message() == kProToolsMayStillDoIt) return ProToolsOpen::taken;
    return ProToolsOpen::not_taken;
  } catch (const std::exception&) {
    // Pro Tools couldn't be asked: the desktop's opener gets the file instead.
    return ProToolsOpen::not_taken;
  }
  // Asked outside the try block on purpose: Pro Tools has already accepted the request, and a
  // failure here must not turn into not_taken, which would send the file to the desktop as well.
  std::optional<std::string> open = ptsl_open_session_path(*client);
  if (open && same_session_file(*open, path)) return ProToolsOpen::opened;
  // Thrown and not returned for the same reason: the caller stops instead of falling back to the
  // default application.
  throw Error(other_session_open_message(kProTools, open.value_or(""), path));
}

}  // namespace vellora
