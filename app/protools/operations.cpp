/*
 * Asks Pro Tools for the open session's state, lists and details by sending scripting commands and
 * reading the JSON answers. Commands the result can't do without go straight to
 * `ptsl_send_command`, so their failures reach the caller; optional ones go through
 * `answer_or_null`, and the reading helpers are handed null. The two session queries share
 * `open_session_path_and_name`, whose path command decides whether a session is open before
 * anything else is asked.
 */
#include "app/protools/operations.h"

#include "core/base/error.h"

namespace vellora {
namespace {

using nlohmann::json;
namespace command = protools::command;

// The answer to a command whose failure only leaves a value unknown.
json answer_or_null(PtslClient& client, int32_t number, const protools::Body& body = nullptr) {
  try {
    return ptsl_send_command(client, number, body);
  } catch (const std::exception&) {
    // The caller falls back to the value's default; the failure itself tells it nothing more.
    return nullptr;
  }
}

// An Error gives its own message and other exceptions give `what()`; the result is the text
// `means_no_session` judges.
std::string outer_sentence(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
  return e.what();
}

}  // namespace

namespace {

// The open session's folder or file as Pro Tools gives it, and its name; none when no session
// is open.
std::optional<std::pair<std::string, std::string>> open_session_path_and_name(PtslClient& client) {
  json path_answer;
  try {
    path_answer = ptsl_send_command(client, command::session_path, nullptr);
  } catch (const std::exception& e) {
    // Only a failure worded as "no session" becomes none. Anything else is rethrown unchanged, so
    // a failed call isn't mistaken for a closed session.
    if (means_no_session(outer_sentence(e))) return std::nullopt;
    throw;
  }
  std::string path = answered_session_path(path_answer);
  if (path.empty()) return std::nullopt;
  // A failed name command doesn't undo the answered path: the session still counts as open.
  std::string name = protools::string_member(answer_or_null(client, command::session_name), "session_name");
  return std::pair{std::move(path), std::move(name)};
}

}  // namespace

std::optional<ProToolsState> ptsl_session_state(PtslClient& client) {
  auto open = open_session_path_and_name(client);
  if (!open) return std::nullopt;
  ProToolsState state;
  state.name = open->second;
  auto transport = answered_transport(answer_or_null(client, command::transport_state));
  state.playing = transport.playing;
  state.recording = transport.recording;
  state.sample_rate = answered_sample_rate(answer_or_null(client, command::session_sample_rate));
  state.path = session_file_path(open->first, state.name);
  return state;
}

std::optional<std::string> ptsl_open_session_path(PtslClient& client) {
  auto open = open_session_path_and_name(client);
  if (!open) return std::nullopt;
  return session_file_path(open->first, open->second);
}

std::vector<std::string> ptsl_memory_location_names(PtslClient& client) {
  json answer = ptsl_send_command(client, command::memory_locations, protools::memory_locations_body());
  // `answer` must outlive `list`, a reference that may point into it.
  const json& list = protools::member(answer, "memory_locations");
  // Throwing keeps an unreadable answer distinct from a session with no locations, which gives an
  // empty vector.
  if (!list.is_array()) throw Error("Pro Tools' list of memory locations could not be read");
  std::vector<std::string> names;
  for (const auto& location : list) names.push_back(protools::string_member(location, "name"));
  return names;
}

size_t ptsl_track_count(PtslClient& client) {
  json answer = ptsl_send_command(client, command::track_list, protools::track_list_body());
  const json& list = protools::member(answer, "track_list");
  if (!list.is_array()) throw Error("Pro Tools' track list could not be read");
  return list.size();
}

void ptsl_import_audio(PtslClient& client, const std::vector<std::string>& paths) {
  ptsl_send_command(client, command::import_audio, protools::import_audio_body(paths));
}

std::vector<MixSource> ptsl_mix_sources(PtslClient& client) {
  std::vector<MixSource> sources;
  for (const auto& [type, kind] : {std::pair{1, "output"}, std::pair{2, "bus"}}) {
    json answer = answer_or_null(client, command::mix_sources, protools::mix_sources_body(type));
    const json& list = protools::member(answer, "source_list");
    // A failed command leaves no array here, so the loop moves on: if type 1 fails and type 2
    // lists "A" and "B", the result is just those two, both of kind "bus".
    if (!list.is_array()) continue;
    for (const auto& element : list) {
      if (element.is_string()) sources.push_back({kind, element.get<std::string>()});
    }
  }
  return sources;
}

ProToolsSessionInfo ptsl_session_info(PtslClient& client) {
  ProToolsSessionInfo info;
  // Sent first and unguarded: if it throws, the two optional commands are never sent.
  info.tracks =
      read_protools_tracks(ptsl_send_command(client, command::track_list, protools::track_list_body()));
  info.media =
      read_protools_media(answer_or_null(client, command::file_locations, protools::file_locations_body()));
  json text_answer = answer_or_null(client, command::session_text, protools::session_text_body());
  read_protools_session_text(protools::string_member(text_answer, "session_info"), info);
  return info;
}

}  // namespace vellora
