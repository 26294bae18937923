#include "app/live/resolve_live.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/app_state.h"
#include "app/live/daw_written.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/catalog/catalogue.h"
#include "core/connect/resolve/resolve_project_file.h"
#include "core/connect/resolve/resolve_project_folders.h"
#include "core/history/version_names.h"

namespace vellora {
namespace {

using resolve::resolve_command;
using resolve::resolve_request;
using resolve::ResolveHelper;

constexpr const char* kNeedsPython = "The Resolve connection needs Python 3 (from python.org).";
// Resolve's scripting interface isn't ready while Resolve starts up.
constexpr int64_t kSettleSeconds = 30;

bool settled(const MonitorRound& round) {
  auto started = round.started.find("resolve");
  if (started == round.started.end()) return false;
  return std::max<int64_t>(unix_now(), 0) - started->second >= kSettleSeconds;
}

// The marker's name: the argument when it holds more than white space, else "Note".
std::string marker_name(const LiveActionArgs& args) {
  auto name = args.find("name");
  if (name == args.end() || trim(name->second).empty()) return "Note";
  return name->second;
}

std::string argument(const LiveActionArgs& args, const std::string& key) {
  auto found = args.find(key);
  return found == args.end() ? std::string() : found->second;
}

LiveActionResult from_reply(const resolve::Reply& reply) {
  return {reply.ok, reply.message, std::nullopt};
}

// A status the helper refused to give is the end of the action, with Resolve's reason.
const resolve::Reply& checked(const resolve::Reply& reply) {
  if (!reply.ok) throw Error(reply.message);
  return reply;
}

// The stem of a session file without its version suffix.
std::string session_base(const std::filesystem::path& session) {
  return split_version_suffix(path_text(session.stem())).base;
}

// An action's request: one that ran out of time was in the helper's hands, and Resolve may still
// carry it out (an import or an export appearing minutes later).
resolve::Reply action_request(ResolveHelper& helper, nlohmann::json request, std::chrono::milliseconds wait) {
  try {
    return resolve_request(helper, std::move(request), wait);
  } catch (const Error& e) {
    if (e.message() == resolve::kResolveNoAnswer) throw Error(kResolveMayStillDoIt);
    throw;
  }
}

// The refusal when Resolve has another project open than `session` now: by name, or, for two
// projects of one name, by the id Vellora recorded for the one in `session`'s folder.
std::string other_project_message(const std::string& open_name, const std::filesystem::path& session) {
  if (open_name.empty()) {
    return other_session_open_message("Resolve", "",
                                      session.parent_path() / (session_base(session) + ".drp"));
  }
  if (ascii_equal_ignoring_case(session_base(session), dash_reserved_chars(trim(open_name)))) {
    return "Resolve has another project called " + open_name + " open now, not the one in " +
           path_text(session.parent_path()) + ".";
  }
  // Resolve knows the project by its name, not by the version file Vellora last wrote of it.
  return other_session_open_message("Resolve", dash_reserved_chars(open_name) + ".drp",
                                    session.parent_path() / (session_base(session) + ".drp"));
}

// The result of a reply; one refused because Resolve has another project open names both.
LiveActionResult answer_of(const resolve::Reply& reply, const std::filesystem::path& session) {
  auto other = reply.fields.find("other");
  if (!reply.ok && other != reply.fields.end() && other->second.is_string()) {
    return {false, other_project_message(other->second.get<std::string>(), session), std::nullopt};
  }
  return from_reply(reply);
}

LiveActionResult save_version(AppState& state, ResolveHelper& helper, const std::string& session_path,
                              std::chrono::milliseconds wait) {
  if (session_path.empty()) throw Error("Vellora doesn't know where this Resolve project's files go.");
  const std::filesystem::path session(session_path);
  // Which project Resolve has open, asked in the same hold of the helper as the export.
  ResolveStatus status = read_resolve_status(checked(resolve_request(
      helper, {{"cmd", "status"}}, std::min<std::chrono::milliseconds>(resolve::kResolveStatusWait, wait))));
  if (!ascii_equal_ignoring_case(dash_reserved_chars(trim(status.project)), session_base(session))) {
    return {false, other_project_message(status.project, session), std::nullopt};
  }
  const auto recorded = recorded_resolve_folder(state.data_dir, status.project_id);
  if (recorded && path_key(*recorded) != path_key(session.parent_path())) {
    return {false, other_project_message(status.project, session), std::nullopt};
  }
  if (!recorded) {
    // Nothing tells which of several projects of this name Resolve has open: ask rather than
    // write one client's project into another's folder.
    PooledConnection db(state.pool, state.db_path);
    ResolveProjectFile found = find_resolve_project_file(*db, status.project);
    if (!found.alike.empty())
      return {false, resolve_projects_alike_message(status.project, found.alike), std::nullopt};
  }
  if (session.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(session.parent_path(), ec);
    if (ec) throw Error(ec.message());
  }
  auto [path, number] = live_save_version_name(session, "drp");
  const FileStamp before = file_stamp(path);
  nlohmann::json request = {{"cmd", "export"}, {"path", path_text(path)}, {"project", status.project}};
  if (!status.project_id.empty()) request["projectId"] = status.project_id;
  resolve::Reply reply = action_request(helper, std::move(request), wait);
  if (!reply.ok) return answer_of(reply, session);
  if (!written_since(before, path)) {
    return {false, missing_after_daw("Resolve", path).value_or("Resolve didn't write " + path_text(path)),
            std::nullopt};
  }
  try {
    record_resolve_folder(state.data_dir, status.project_id, session.parent_path());
  } catch (const std::exception&) {
    // The version is exported; the next export of this project asks again where it goes.
  }
  return {true, fmt::format("Exported v{:03}", number), path_text(path)};
}

// Counts a helper that ended (or couldn't start) and sets when the next may start.
void pace_next_start(ResolveMonitorState& resolve) {
  ++resolve.ended_in_a_row;
  std::chrono::milliseconds wait = resolve.pacing.first;
  for (uint32_t i = 1; i < resolve.ended_in_a_row && wait < resolve.pacing.longest; ++i) wait *= 2;
  resolve.next_start = resolve.now() + std::min(wait, resolve.pacing.longest);
}

// Why the monitor isn't starting a helper now, and when it will.
std::string waiting_text(const ResolveMonitorState& resolve) {
  std::string why = resolve.last_failure.empty() ? "The Resolve helper stopped" : resolve.last_failure;
  if (why.ends_with('.')) why.pop_back();
  auto left = std::chrono::ceil<std::chrono::seconds>(*resolve.next_start - resolve.now());
  return fmt::format("{}. Vellora tries again in {} s.", why, std::max<int64_t>(left.count(), 1));
}

void forget_failures(ResolveMonitorState& resolve) {
  resolve.ended_in_a_row = 0;
  resolve.last_failure.clear();
  resolve.next_start.reset();
}

// The first code point of `text` in upper case.
std::string capitalised(const std::string& text) {
  if (text.empty()) return text;
  size_t length = 1;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0xF0)
    length = 4;
  else if (lead >= 0xE0)
    length = 3;
  else if (lead >= 0xC0)
    length = 2;
  length = std::min(length, text.size());
  return to_upper(text.substr(0, length)) + text.substr(length);
}

}  // namespace

ResolveStatus read_resolve_status(const resolve::Reply& reply) {
  if (reply.repeated_key) throw Error("Resolve's status gives \"" + *reply.repeated_key + "\" twice");
  ResolveStatus status;
  auto wrong = [](const std::string& key) {
    return Error("Resolve's status has a wrong value for \"" + key + "\"");
  };
  auto text = [&](const char* key, std::string& into) {
    auto found = reply.fields.find(key);
    if (found == reply.fields.end()) return;
    if (!found->second.is_string()) throw wrong(key);
    into = found->second.get<std::string>();
  };
  text("product", status.product);
  text("version", status.version);
  text("project", status.project);
  text("page", status.page);
  text("timeline", status.timeline);
  text("projectId", status.project_id);
  if (auto tracks = reply.fields.find("audioTracks");
      tracks != reply.fields.end() && !tracks->second.is_null()) {
    if (!tracks->second.is_number_unsigned() || tracks->second.get<uint64_t>() > UINT32_MAX)
      throw wrong("audioTracks");
    status.audio_tracks = static_cast<uint32_t>(tracks->second.get<uint64_t>());
  }
  if (auto fps = reply.fields.find("fps"); fps != reply.fields.end() && !fps->second.is_null()) {
    if (!fps->second.is_number()) throw wrong("fps");
    status.fps = fps->second.get<double>();
  }
  return status;
}

std::string resolve_detail(const std::string& timeline, const std::string& page) {
  std::string detail = timeline;
  if (!page.empty()) {
    if (!detail.empty()) detail += " \u00b7 ";
    detail += capitalised(page) + " page";
  }
  return detail;
}

void probe_resolve(const MonitorRound& round, ResolveMonitorState& resolve, MonitorOutput& out) {
  auto& helper = resolve.resolve_helper;
  if (!round.is_running("resolve") || !round.enabled("resolve")) {
    stop_resolve_helper(resolve);
    return;
  }
  if (!helper && !settled(round)) return;
  if (helper && helper->exited()) {
    resolve::kill_helper_process(helper);
    pace_next_start(resolve);
  }
  if (!helper) {
    if (resolve.next_start && resolve.now() < *resolve.next_start) {
      out.errors["resolve"] = waiting_text(resolve);
      return;
    }
    auto python = resolve::find_python3();
    if (!python) {
      out.errors["resolve"] = kNeedsPython;
      return;
    }
    try {
      helper.emplace(resolve::start_resolve_helper(round.state.data_dir, *python, resolve.scripting));
      resolve.data_dir = round.state.data_dir;
    } catch (const std::exception& e) {
      resolve.last_failure = error_text(e);
      pace_next_start(resolve);
      out.errors["resolve"] = waiting_text(resolve);
      return;
    }
  }

  ResolveStatus status;
  try {
    resolve::Reply reply = resolve_request(*helper, {{"cmd", "status"}}, resolve::kResolveStatusWait);
    // An answer of any kind shows the helper runs.
    forget_failures(resolve);
    if (!reply.ok) {
      out.errors["resolve"] = reply.message;
      return;
    }
    status = read_resolve_status(reply);
  } catch (const std::exception& e) {
    out.errors["resolve"] = error_text(e);
    resolve.last_failure = out.errors["resolve"];
    if (out.errors["resolve"] == resolve::kResolveNoAnswer) out.busy.insert("resolve");
    return;
  }

  LiveDaw entry;
  entry.daw = "resolve";
  entry.name = status.project;
  // The folder recorded for the project's id, when Vellora exported it before, tells two
  // projects of one name apart; otherwise a name that fits several folders gives no path.
  entry.path = find_resolve_project_file(round.db, status.project,
                                         recorded_resolve_folder(round.state.data_dir, status.project_id))
                   .path.value_or("");
  entry.confident = !entry.path.empty();
  entry.tracks = status.audio_tracks;
  entry.detail = resolve_detail(status.timeline, status.page);
  entry.actions = {"save", "add_marker", "insert_media"};
  if (!entry.path.empty()) entry.actions.push_back("save_version");
  out.connected.push_back(std::move(entry));
}

void stop_resolve_helper(ResolveMonitorState& resolve) {
  resolve::kill_helper_process(resolve.resolve_helper);
  forget_failures(resolve);
}

LiveActionResult resolve_live_action(AppState& state, ResolveMonitorState& resolve,
                                     const std::string& session_path, const std::string& action,
                                     const LiveActionArgs& args) {
  if (!resolve.resolve_helper) throw Error("Resolve isn't connected");
  ResolveHelper& helper = *resolve.resolve_helper;
  if (action == "save_version") return save_version(state, helper, session_path, resolve.action_wait);
  nlohmann::json request;
  if (action == "save") {
    request = {{"cmd", "save"}};
  } else if (action == "add_marker") {
    request = {{"cmd", "marker"}, {"name", marker_name(args)}};
  } else if (action == "insert_media") {
    request = {{"cmd", "import"}, {"path", argument(args, "path")}};
  } else {
    throw Error("Resolve can't do that.");
  }
  // The helper acts only when Resolve has the session's project open at that moment.
  const std::filesystem::path session(session_path);
  if (!session_path.empty()) request["project"] = session_base(session);
  return answer_of(action_request(helper, std::move(request), resolve.action_wait), session);
}

void resolve_create_project(ResolveMonitorState& resolve, const std::string& name,
                            const std::string& drp_path) {
  auto& helper = resolve.resolve_helper;
  if (helper && helper->exited()) resolve::kill_helper_process(helper);
  if (!helper) throw Error("Resolve isn't connected (Resolve Studio, with external scripting set to Local)");
  resolve::Reply reply;
  try {
    reply = resolve_request(*helper, {{"cmd", "create"}, {"name", name}, {"path", drp_path}},
                            resolve::kResolveCreateWait);
  } catch (const Error& e) {
    throw Error(e.message());
  }
  if (!reply.ok) throw Error(reply.message);
  // The new project's folder, kept by Resolve's id for it, tells it apart from any other project
  // of that name later.
  try {
    ResolveStatus status = read_resolve_status(
        checked(resolve_request(*helper, {{"cmd", "status"}}, resolve::kResolveStatusWait)));
    if (ascii_equal_ignoring_case(trim(status.project), trim(name)) && !resolve.data_dir.empty()) {
      record_resolve_folder(resolve.data_dir, status.project_id,
                            std::filesystem::path(drp_path).parent_path());
    }
  } catch (const std::exception&) {
    // The project is made; without a record its first version asks where it goes if its name is
    // used twice.
  }
}

}  // namespace vellora
