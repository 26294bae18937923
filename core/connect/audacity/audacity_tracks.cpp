/*
 * Counts wave tracks by parsing the whole text as JSON and, only when that fails, by going through
 * it line by line, cutting the name off each track before parsing the rest. Text that fits neither
 * way gives none, which a caller can tell from a count of zero.
 */
#include "core/connect/audacity/audacity_tracks.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/text.h"

namespace vellora::audacity {

namespace {

// The track's fields after its name, which hold no text of the user's: the last `", "focused":`
// of the line ends the name, whatever the name holds.
std::optional<nlohmann::json> fields_after_name(std::string_view line) {
  constexpr std::string_view start = "{ \"name\":\"";
  constexpr std::string_view after = "\", \"focused\":";
  if (line.substr(0, start.size()) != start) return std::nullopt;
  const size_t end = line.rfind(after);
  // An empty name puts the marker right at `start.size()`, which is allowed; one that begins
  // earlier would share the name's opening quote.
  if (end == std::string_view::npos || end < start.size()) return std::nullopt;
  // The 3 skips the quote, comma and space that begin the marker, so the rest becomes
  // `{"focused":…`, an object of its own.
  const std::string rest = "{" + std::string(line.substr(end + 3));
  auto fields = nlohmann::json::parse(rest, nullptr, false);
  if (fields.is_discarded() || !fields.is_object()) return std::nullopt;
  return fields;
}

bool is_wave(const nlohmann::json& track) {
  auto kind = track.find("kind");
  return kind != track.end() && kind->is_string() && kind->get_ref<const std::string&>() == "wave";
}

}  // namespace

std::optional<uint32_t> audacity_wave_tracks(std::string_view output) {
  const std::string text = trim(output);
  uint32_t count = 0;
  const auto whole = nlohmann::json::parse(text, nullptr, false);
  if (!whole.is_discarded()) {
    if (!whole.is_array()) return std::nullopt;
    for (const auto& track : whole) count += track.is_object() && is_wave(track);
    return count;
  }
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::string_view body(text);
  body = body.substr(1, body.size() - 2);
  while (!body.empty()) {
    const size_t nl = body.find('\n');
    std::string line = trim(body.substr(0, nl));
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (!line.empty() && line.back() == ',') line.pop_back();
    line = trim(line);
    if (line.empty()) continue;
    const auto fields = fields_after_name(line);
    // One unreadable line gives up the whole count, since a total without it would be too low.
    if (!fields) return std::nullopt;
    count += is_wave(*fields);
  }
  return count;
}

}  // namespace vellora::audacity
