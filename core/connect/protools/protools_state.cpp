/*
 * Condenses single answers about the open session into plain values and writes the collected state
 * as JSON. Each reader takes one answer and depends on no other, so they can be called in any
 * order. They accept a setting as a number or as text, and give an empty, false or absent value
 * when the answer has no usable member.
 */
#include "core/connect/protools/protools_state.h"

#include <charconv>

#include "core/base/json_out.h"
#include "core/base/text.h"
#include "core/connect/protools/protools_protocol.h"

namespace vellora {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only A to Z change, whatever the locale, so the bytes of other characters in a path stay as they
// are.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ptx(std::string_view path) {
  constexpr std::string_view ext = ".ptx";
  // For a shorter path the subtraction below would wrap round and substr would throw.
  if (path.size() < ext.size()) return false;
  auto tail = path.substr(path.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    if (ascii_lower(tail[i]) != ext[i]) return false;
  }
  return true;
}

// Numbers are compared by the text Pro Tools' own enumerations use: 4 is "4".
std::string setting_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

}  // namespace

bool means_no_session(std::string_view sentence) {
  return to_lower(sentence).find("no session") != std::string::npos ||
         sentence.find("not open") != std::string_view::npos;
}

std::string answered_session_path(const nlohmann::json& answer) {
  return protools::string_member(protools::member(answer, "session_path"), "path");
}

TransportFlags answered_transport(const nlohmann::json& answer) {
  std::string text = setting_text(protools::member(answer, "current_setting"));
  TransportFlags flags;
  // Names are looked for inside the text, so a prefix does no harm; numbers must match whole, or
  // "13" would pass for 3. Thus 3 sets both flags, 4 sets only playing, and a missing setting sets
  // neither.
  flags.recording = text.find("Recording") != std::string::npos || text == "3" || text == "5";
  flags.playing = flags.recording || text.find("Playing") != std::string::npos || text == "1" || text == "4";
  return flags;
}

std::optional<uint32_t> answered_sample_rate(const nlohmann::json& answer) {
  const auto& value = protools::member(answer, "sample_rate");
  if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>());
  // The JSON parser stores numbers without a minus sign as unsigned, so from parsed text only
  // negative ones get here; a value built in code from an int does as well.
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<uint32_t>(n);
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  size_t start = 0;
  while (start < text.size() && !is_digit(text[start])) ++start;
  if (start == text.size()) return std::nullopt;
  uint32_t rate = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data() + start, end, rate);
  // The digits must run to the end of the text: "SR_48000" is read from its fourth character and
  // gives 48000, while "48 kHz" leaves " kHz" over and gives none, as does a number too big for 32
  // bits.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return rate;
}

std::string session_file_path(std::string_view path, std::string_view name) {
  // The ending is matched in any letter case, so "/a/Song.PTX" is returned unchanged. Otherwise
  // slashes at the end are dropped first: "/a/b/" with "Song" gives "/a/b/Song.ptx".
  if (ends_with_ptx(path)) return std::string(path);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out(path);
  out += '/';
  out += name;
  out += ".ptx";
  return out;
}

nlohmann::ordered_json protools_state_json(const std::optional<ProToolsState>& state) {
  if (!state) return nullptr;
  nlohmann::ordered_json out;
  out["name"] = state->name;
  out["path"] = state->path;
  out["playing"] = state->playing;
  out["recording"] = state->recording;
  out["sampleRate"] = optional_json(state->sample_rate);
  return out;
}

}  // namespace vellora
