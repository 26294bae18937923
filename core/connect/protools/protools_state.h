#pragma once
// What Pro Tools says about its open session, condensed from the answers of the four
// session-state commands.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The session Pro Tools has open and what its transport is doing.
struct ProToolsState {
  // Empty when Pro Tools did not say.
  std::string name;
  // The session file's path.
  std::string path;
  // Also true while recording.
  bool playing = false;
  bool recording = false;
  // In Hz; none when Pro Tools did not say.
  std::optional<uint32_t> sample_rate;
};

// The transport flags of a "current_setting" answer.
struct TransportFlags {
  bool playing = false;
  bool recording = false;
};

// True when the session-path command failed only because no session is open: its sentence
// names "no session" in any case, or "not open" exactly.
bool means_no_session(std::string_view sentence);

// The path in an answer to the session-path command ("session_path", then "path"); empty
// when missing.
std::string answered_session_path(const nlohmann::json& answer);

// The flags of an answer to the transport-state command.
TransportFlags answered_transport(const nlohmann::json& answer);

// The rate of an answer to the sample-rate command ("SR_48000" and 48000 give 48000).
std::optional<uint32_t> answered_sample_rate(const nlohmann::json& answer);

// The session file's path: `path` itself when it names a ".ptx" file, else the file `name`
// ".ptx" inside the folder `path`.
std::string session_file_path(std::string_view path, std::string_view name);

// `serialize_protools_state`: {"name", "path", "playing", "recording", "sampleRate"}, or
// null when there is no session.
nlohmann::ordered_json protools_state_json(const std::optional<ProToolsState>& state);

}  // namespace vellora
