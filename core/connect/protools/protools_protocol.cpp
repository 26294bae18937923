/*
 * Makes the JSON bodies of the requests and reads the JSON texts of the answers. A body is built
 * as a `Body` value and becomes wire text in body_text; an answer's text passes the depth and cost
 * checks of parse_answer_json before a document is built from it. member and string_member then
 * look into that document and take null or any other non-object without complaint, so lookups can
 * be chained with no checks in between. The only state is one constant null value that failed
 * lookups refer to.
 */
#include "core/connect/protools/protools_protocol.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/error.h"
#include "core/base/json_cost.h"
#include "core/base/text.h"

namespace vellora::protools {
namespace {

constexpr std::string_view kStatusPrefix = "TStatus_";

// How deeply the arrays and objects of `text` nest, found in one pass; stops early once past
// `max_depth`. Strings are skipped, so brackets inside them don't count; the JSON reader judges
// everything else.
std::size_t depth_of(std::string_view text, std::size_t max_depth) {
  std::size_t deepest = 0;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // The character after a backslash is passed over, so an escaped quote doesn't end the
        // string. A backslash as the last character only moves `i` past the end, which stops the
        // loop.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The bracket is counted before the limit is tested, so the result is at most max_depth + 1:
      // with a limit of 64, the 65th open bracket gives 65 and ends the scan.
      deepest = std::max(deepest, ++depth);
      if (depth > max_depth) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only with something open; the unsigned depth would otherwise wrap round to a huge
      // number at a stray closing bracket.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

// A number not listed, such as 4 or a negative one, counts as failed. Only this form can give
// WaitingForUser; the text form has no name for it.
TaskStatus task_status(int64_t status) {
  switch (status) {
    case 0:
    case 1:
    case 2:
      return TaskStatus::Running;
    case 3:
    case 6:
      return TaskStatus::Finished;
    case 5:
      return TaskStatus::WaitingForUser;
    default:
      return TaskStatus::Failed;
  }
}

// "TStatus_TStatus_Queued" reads as Running, while "queued" in lower case, the empty text and any
// unlisted name read as Failed.
TaskStatus task_status(std::string_view text) {
  while (text.starts_with(kStatusPrefix)) text.remove_prefix(kStatusPrefix.size());
  if (text == "Queued" || text == "Pending" || text == "InProgress") return TaskStatus::Running;
  if (text == "Completed" || text == "CompletedWithBadResponse") return TaskStatus::Finished;
  return TaskStatus::Failed;
}

std::string body_text(const Body& body) {
  // Without this, dump would write the word "null" for a command that has no body.
  if (body.is_null()) return {};
  // The replace handler writes U+FFFD for bytes that aren't UTF-8, which a file path may hold; the
  // default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parse_answer_json(std::string_view text) {
  if (text.empty()) return nullptr;
  // Real answers nest a few levels; a reply of millions of nested arrays would cost gigabytes of
  // memory as a document, so it is refused before any is built.
  if (depth_of(text, kMaxAnswerDepth) > kMaxAnswerDepth) return nullptr;
  // This throws instead of giving null, so callers, command_error_message among them, must expect
  // an Error as well as a null result.
  check_answer_cost("Pro Tools", text);
  // Pro Tools passes on names and paths as it finds them; one stray byte must not cost the
  // whole answer.
  std::string valid = to_valid_utf8(text);
  auto value = nlohmann::json::parse(valid, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  return value;
}

std::optional<std::string> command_error_message(std::string_view error_json) {
  auto value = parse_answer_json(error_json);
  const auto& errors = member(value, "errors");
  // front() below must not be called on an empty array. Null from an unreadable text ends here
  // too, since member gives null for it.
  if (!errors.is_array() || errors.empty()) return std::nullopt;
  const auto& message = member(errors.front(), "command_error_message");
  if (!message.is_string()) return std::nullopt;
  return message.get<std::string>();
}

Body register_body() {
  return {{"company_name", "Vellora"}, {"application_name", "Vellora"}};
}

Body task_status_body(const std::string& task_id) {
  return {{"task_id", task_id}};
}

Body import_audio_body(const std::vector<std::string>& paths) {
  return {{"import_type", 2},
          {"audio_data",
           {{"file_list", paths},
            {"audio_operations", 2},
            {"audio_destination", 3},
            {"audio_location", 2},
            {"location_data", {{"location_type", 1}, {"location_options", 3}, {"location_value", ""}}}}}};
}

// A brace list made up of pairs that start with a string becomes an object, so the filter list is
// built with Body::array to stay an array around its one object.
Body track_list_body() {
  return {{"page_limit", 1000},
          {"track_filter_list", Body::array({Body{{"filter", 1}, {"is_inverted", false}}})}};
}

Body file_locations_body() {
  return {{"page_limit", 5000}, {"file_filters", Body::array({1})}};
}

Body session_text_body() {
  return {{"include_file_list", false},       {"include_clip_list", false},  {"include_markers", true},
          {"include_plugin_list", true},      {"include_track_edls", false}, {"show_sub_frames", false},
          {"include_user_timestamps", false}, {"track_list_type", 1},        {"fade_handling_type", 2},
          {"track_offset_options", 2},        {"text_as_file_format", 2},    {"output_type", 2}};
}

Body memory_locations_body() {
  return {{"pagination_request", {{"limit", 100000}, {"offset", 0}}}};
}

Body mix_sources_body(int type) {
  return {{"type", type}};
}

// The result refers into `value` or to the static null, so it must not be used after the document
// is changed or gone.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
  static const nlohmann::json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(std::string(key));
  return it == value.end() ? null_value : *it;
}

// A missing member, one of another type and an empty string all give the same result; a caller
// that must tell them apart uses member.
std::string string_member(const nlohmann::json& value, std::string_view key) {
  const auto& found = member(value, key);
  return found.is_string() ? found.get<std::string>() : std::string();
}

}  // namespace vellora::protools
