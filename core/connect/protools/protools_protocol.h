#pragma once
// The JSON side of Pro Tools' scripting protocol: command numbers, the request bodies this
// system sends, task statuses, and reading the JSON texts of an answer. The gRPC side (the
// messages and the call) lives with the client in app/protools/.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::protools {

// Request bodies are free maps: nlohmann::json keeps object keys in byte order, which is the
// order Pro Tools is sent them in.
using Body = nlohmann::json;

// The command numbers this system sends.
namespace command {
inline constexpr int32_t create_session = 0;
inline constexpr int32_t open_session = 1;
inline constexpr int32_t import_audio = 2;
inline constexpr int32_t track_list = 3;
inline constexpr int32_t task_status = 12;
// Never sent; like registration it needs no registration first.
inline constexpr int32_t host_ready_check = 13;
inline constexpr int32_t file_locations = 16;
inline constexpr int32_t save_session = 18;
inline constexpr int32_t save_session_as = 19;
inline constexpr int32_t export_mix = 28;
inline constexpr int32_t session_text = 30;
inline constexpr int32_t session_sample_rate = 35;
inline constexpr int32_t session_name = 42;
inline constexpr int32_t session_path = 43;
inline constexpr int32_t transport_state = 59;
inline constexpr int32_t memory_locations = 69;
inline constexpr int32_t register_connection = 70;
inline constexpr int32_t create_memory_location = 71;
inline constexpr int32_t playhead = 82;
inline constexpr int32_t mix_sources = 128;
}  // namespace command

// The request header's fixed protocol version.
inline constexpr int32_t kProtocolVersion = 5;

// What a task status means for the client.
enum class TaskStatus { Running, Finished, Failed, WaitingForUser };

// A status number as the answer header or a task-status answer gives it.
TaskStatus task_status(int64_t status);
// A status text: every leading "TStatus_" removed, then compared exactly.
TaskStatus task_status(std::string_view text);

// The body's JSON text as it goes on the wire: compact, keys in byte order; the empty text
// for null (a command without a body).
std::string body_text(const Body& body);

// How deeply an answer's arrays and objects may nest.
inline constexpr std::size_t kMaxAnswerDepth = 64;

// An answer's JSON text read leniently: bytes that are not UTF-8 become U+FFFD, and text
// that is empty, not JSON, or nested deeper than kMaxAnswerDepth reads as null. Throws Error
// when the document would take more memory than json_cost_bound allows for its size.
nlohmann::json parse_answer_json(std::string_view text);

// The "command_error_message" of the first element of "errors" in an answer's error text;
// none when the text holds no such string (an empty string is a message).
std::optional<std::string> command_error_message(std::string_view error_json);

// Bodies of the commands this system sends.
Body register_body();
Body task_status_body(const std::string& task_id);
Body import_audio_body(const std::vector<std::string>& paths);
Body track_list_body();
Body file_locations_body();
Body session_text_body();
// Every memory location in one page.
Body memory_locations_body();
// `type` 1 lists outputs, 2 busses.
Body mix_sources_body(int type);

// A member of an object, or null when `value` is not an object or has no such member.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);
// A member that is a string, or the empty string.
std::string string_member(const nlohmann::json& value, std::string_view key);

}  // namespace vellora::protools
