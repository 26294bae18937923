/*
 * Turns a parsed track list, parsed file locations and the session's text into one summary, and
 * writes that summary as JSON. The two list readers each return a new vector and fall back to
 * empty strings or default flags where a member is missing or of another type. The text reader
 * goes through its input once, remembers which section the last heading opened, and hands each row
 * to the plug-in or marker reader. Those append to the summary, so reading a text twice into the
 * same summary doubles its entries.
 */
#include "core/connect/protools/protools_session_info.h"

#include <charconv>

#include "core/base/text.h"
#include "core/connect/protools/protools_protocol.h"

namespace vellora {
namespace {

using nlohmann::json;

// Counts the repeats first and erases them in one go: "TT_TT_Audio" becomes "Audio". `prefix` must
// not be empty, since every text starts with the empty one and the loop would never end.
void strip_leading(std::string& text, std::string_view prefix) {
  size_t n = 0;
  while (std::string_view(text).substr(n).starts_with(prefix)) n += prefix.size();
  text.erase(0, n);
}

// A numeric type is kept as its digits, and a type that is neither text nor number gives the empty
// kind. The prefixes go in this order, so "TT_TType_Audio" becomes "Audio" but "TType_TT_Audio"
// becomes "TT_Audio".
std::string track_kind(const json& type) {
  std::string kind;
  if (type.is_string()) {
    kind = type.get<std::string>();
  } else if (type.is_number()) {
    kind = type.dump();
  }
  strip_leading(kind, "TT_");
  strip_leading(kind, "TType_");
  return kind;
}

// Pro Tools writes attribute states as booleans, as enumeration numbers (2 and up are set)
// or as the enumeration's names.
bool attribute_flag(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Unsigned numbers are tested first because is_number_integer is true for them too, and one too
  // large for int64_t would come out negative and read as not set.
  if (value.is_number_unsigned()) return value.get<uint64_t>() >= 2;
  if (value.is_number_integer()) return value.get<int64_t>() >= 2;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text == "SetExplicitly" || text == "SetImplicitly";
  }
  return false;
}

// None stands for the text before the first known heading and for listings whose rows aren't read.
enum class Section { None, Plugins, Markers };

// The line without white space, upper-cased: headings are recognised however they are spaced.
std::string compact_heading(std::string_view line) {
  std::string squeezed;
  // Decoding first lets white space be judged by whole characters rather than by the bytes of one.
  for (char32_t c : utf8_decode(line)) {
    if (!is_white_space(c)) utf8_append(squeezed, c);
  }
  return to_upper(squeezed);
}

// Empty fields are kept so that columns stay in place: "a\t\tb" gives "a", "" and "b". The result
// holds at least one field, even for an empty line.
std::vector<std::string> tab_fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        trim(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// from_chars takes no plus sign, so one is removed: "+3" gives 3. An empty field, digits followed
// by other text, or a number too big for 32 bits gives 1, while "0" stays 0.
uint32_t instance_count(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  uint32_t count = 0;
  const char* end = field.data() + field.size();
  auto [stop, ec] = std::from_chars(field.data(), end, count);
  if (field.empty() || ec != std::errc() || stop != end) return 1;
  return count;
}

void read_plugin_row(const std::vector<std::string>& fields, ProToolsSessionInfo& info) {
  // A row needs at least a manufacturer and a name; the row of column titles is known by its first
  // field.
  if (fields.size() < 2 || to_upper(fields[0]) == "MANUFACTURER") return;
  ProToolsPlugin plugin;
  plugin.manufacturer = fields[0];
  plugin.name = fields[1];
  if (fields.size() >= 3) plugin.version = fields[2];
  if (fields.size() >= 4) plugin.format = fields[3];
  // The count comes from the last field however many columns there are: in a row of six the fifth
  // is passed over and the sixth is read.
  plugin.instances = instance_count(fields.back());
  info.plugins.push_back(std::move(plugin));
}

void read_marker_row(const std::vector<std::string>& fields, ProToolsSessionInfo& info) {
  if (fields.size() < 3 || fields[0] == "#") return;
  // The name is the fifth field, so a comment after it is left out; a row of three or four fields
  // gives its last one.
  const std::string& name = fields.size() >= 5 ? fields[4] : fields.back();
  if (!name.empty()) info.markers.push_back(name);
}

}  // namespace

std::vector<ProToolsTrack> read_protools_tracks(const json& answer) {
  std::vector<ProToolsTrack> tracks;
  const auto& list = protools::member(answer, "track_list");
  if (!list.is_array()) return tracks;
  tracks.reserve(list.size());
  for (const auto& element : list) {
    const auto& attributes = protools::member(element, "track_attributes");
    // Elements without attributes need no check, as member gives null for null. Each element
    // yields a track, even with an empty name, so the result is as long as the list.
    const auto& muted = protools::member(attributes, "is_muted");
    tracks.push_back({protools::string_member(element, "name"), track_kind(protools::member(element, "type")),
                      muted.is_boolean() && muted.get<bool>(),
                      attribute_flag(protools::member(attributes, "is_inactive")),
                      attribute_flag(protools::member(attributes, "is_hidden"))});
  }
  return tracks;
}

std::vector<ProToolsMedia> read_protools_media(const json& answer) {
  std::vector<ProToolsMedia> media;
  const auto& list = protools::member(answer, "file_locations");
  if (!list.is_array()) return media;
  for (const auto& element : list) {
    std::string path = protools::string_member(element, "path");
    if (path.empty()) continue;
    const auto& online = protools::member(protools::member(element, "info"), "is_online");
    // Media count as online unless the answer plainly says false.
    media.push_back({std::move(path), online.is_boolean() ? online.get<bool>() : true});
  }
  return media;
}

void read_protools_session_text(std::string_view text, ProToolsSessionInfo& info) {
  Section section = Section::None;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The line is cut off before any `continue` below, so each round moves forward; a last line
    // without a line feed takes all that is left.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

    std::string heading = compact_heading(line);
    // The known headings must be tested before the general "LISTING" ending further down, which
    // "PLUG-INSLISTING" matches as well and which would close the section.
    if (heading.starts_with("PLUG-INSLISTING")) {
      section = Section::Plugins;
      continue;
    }
    if (heading.starts_with("MARKERSLISTING") || heading.starts_with("MEMORYLOCATIONS")) {
      section = Section::Markers;
      continue;
    }
    // Another listing or a track's own block ends the section, or its rows would be taken for
    // plug-ins or markers.
    if (heading.ends_with("LISTING") || heading.starts_with("TRACKNAME:")) {
      section = Section::None;
      continue;
    }
    if (section == Section::None) continue;
    auto fields = tab_fields(line);
    // A line of nothing but tabs counts as blank too. Blank lines are skipped without ending the
    // section.
    bool blank = true;
    for (const auto& field : fields) blank = blank && field.empty();
    if (blank) continue;
    if (section == Section::Plugins) {
      read_plugin_row(fields, info);
    } else {
      read_marker_row(fields, info);
    }
  }
}

nlohmann::ordered_json protools_session_info_json(const ProToolsSessionInfo& info) {
  using ordered = nlohmann::ordered_json;
  // Starting from an array makes an empty list come out as [] where a default value would be null.
  ordered tracks = ordered::array();
  for (const auto& t : info.tracks) {
    tracks.push_back({{"name", t.name},
                      {"kind", t.kind},
                      {"muted", t.muted},
                      {"inactive", t.inactive},
                      {"hidden", t.hidden}});
  }
  ordered media = ordered::array();
  for (const auto& m : info.media) media.push_back({{"path", m.path}, {"online", m.online}});
  ordered plugins = ordered::array();
  for (const auto& p : info.plugins) {
    plugins.push_back({{"manufacturer", p.manufacturer},
                       {"name", p.name},
                       {"version", p.version},
                       {"format", p.format},
                       {"instances", p.instances}});
  }
  ordered out;
  // ordered_json keeps the order of insertion, so the order of these lines is the order of the
  // output.
  out["tracks"] = std::move(tracks);
  out["media"] = std::move(media);
  out["plugins"] = std::move(plugins);
  out["markers"] = info.markers;
  return out;
}

}  // namespace vellora
