#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/formats/xml.h"
#include "core/parse/numbers.h"
#include "core/parse/xml_sessions.h"

namespace vellora {

void push_plugin_name(ParsedSession& summary, const std::optional<std::string>& name) {
  if (!name) return;
  std::string trimmed = trim(*name);
  if (!trimmed.empty()) summary.plugins.push_back(std::move(trimmed));
}

void sort_markers_by_position(std::vector<Marker>& markers) {
  // IEEE total order: flip the magnitude bits of negatives so integers compare as floats do.
  auto key = [](double d) {
    auto bits = std::bit_cast<int64_t>(d);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
  };
  std::stable_sort(markers.begin(), markers.end(),
                   [&](const Marker& a, const Marker& b) { return key(a.position) < key(b.position); });
}

namespace {

struct ArdourSource {
  std::string name;
  std::string type;
};

struct ArdourLocation {
  std::optional<std::string> name, start, end, flags;
};

constexpr std::string_view kPluginTypes[] = {"lv2",     "vst3",    "clap",      "lxvst",      "ladspa",
                                             "mac-vst", "luaproc", "audiounit", "windows-vst"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

struct ArdourHandler {
  explicit ArdourHandler(ParsedSession& s) : summary(s) {}

  ParsedSession& summary;
  std::vector<ArdourSource> sources;
  std::vector<ArdourLocation> locations;
  std::optional<double> tempo;
  std::optional<uint32_t> sample_rate;
  double superclock_rate = 282240000.0;
  uint32_t tracks = 0;
  // Sessions before Ardour 5 have no PresentationInfo: there every route but the
  // master and monitor buses counts (Ardour 2 called the monitor bus ControlOut).
  bool presentation_info = false;
  uint32_t routes = 0;

  void start(const XmlTag& tag, const XmlElementStack& stack) {
    std::string_view name = tag.name;
    if (name == "Tempo") {
      if (tempo || !stack.has_ancestor("TempoMap")) return;
      auto value = xml_attribute(tag, "npm");
      if (!value) value = xml_attribute(tag, "beats-per-minute");
      if (value) tempo = parse_f64(*value);
    } else if (name == "Source") {
      if (stack.parent() != "Sources" || xml_attribute(tag, "playlist")) return;
      auto source_name = xml_attribute(tag, "name");
      if (!source_name) return;
      sources.push_back({std::move(*source_name), xml_attribute(tag, "type").value_or("audio")});
    } else if (name == "Session") {
      if (!stack.empty()) return;
      auto value = xml_attribute(tag, "sample-rate");
      sample_rate = value ? parse_u32(*value) : std::nullopt;
    } else if (name == "Location") {
      if (stack.parent() != "Locations") return;
      locations.push_back({xml_attribute(tag, "name"), xml_attribute(tag, "start"), xml_attribute(tag, "end"),
                           xml_attribute(tag, "flags")});
    } else if (name == "TempoMap") {
      auto value = xml_attribute(tag, "superclocks-per-second");
      if (auto rate = value ? parse_f64(*value) : std::nullopt) superclock_rate = *rate;
    } else if (name == "Processor") {
      if (!stack.has_ancestor("Route")) return;
      auto type = xml_attribute(tag, "type");
      if (!type ||
          std::find(std::begin(kPluginTypes), std::end(kPluginTypes), *type) == std::end(kPluginTypes)) {
        return;
      }
      auto plugin = xml_attribute(tag, "name");
      if (plugin && !plugin->empty()) summary.plugins.push_back(std::move(*plugin));
    } else if (name == "Route") {
      if (stack.parent() != "Routes") return;
      auto flags = xml_attribute(tag, "flags").value_or("");
      if (!contains(flags, "MasterOut") && !contains(flags, "MonitorOut") && !contains(flags, "ControlOut")) {
        ++routes;
      }
    } else if (name == "PresentationInfo") {
      if (stack.parent() != "Route") return;
      presentation_info = true;
      auto flags = xml_attribute(tag, "flags");
      if (flags && (contains(*flags, "AudioTrack") || contains(*flags, "MidiTrack"))) ++tracks;
    }
  }

  void end(std::string_view, const XmlElementStack&) {}

  // A location time in seconds: "b" ticks at 1920 per beat, "a" superclocks, else samples.
  std::optional<double> seconds(const std::optional<std::string>& text) const {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    if (!t.empty() && t.front() == 'b') {
      auto ticks = parse_f64(t.substr(1));
      if (!ticks) return std::nullopt;
      return *ticks / 1920.0 * 60.0 / tempo.value_or(120.0);
    }
    if (!t.empty() && t.front() == 'a') {
      auto clocks = parse_f64(t.substr(1));
      if (!clocks) return std::nullopt;
      return *clocks / superclock_rate;
    }
    auto samples = parse_f64(t);
    if (!samples) return std::nullopt;
    return *samples / (sample_rate ? static_cast<double>(*sample_rate) : 48000.0);
  }
};

// The last component of a folder, as a name (none for "", "/", "." or "..").
std::optional<std::filesystem::path> last_name(const std::filesystem::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path name = std::filesystem::path(text).filename();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

}  // namespace

ParsedSession parse_ardour_session(std::string_view document, const std::filesystem::path& folder) {
  ParsedSession summary;
  ArdourHandler handler(summary);
  with_context("reading Ardour session XML", [&] { walk_xml(document, handler); });

  summary.sample_rate = handler.sample_rate;
  summary.track_count = handler.presentation_info ? handler.tracks : handler.routes;
  summary.tempo = handler.tempo;

  constexpr std::string_view kSkipped[] = {"IsSessionRange", "IsAutoLoop", "IsAutoPunch", "IsSkip", "IsXrun"};
  for (const ArdourLocation& location : handler.locations) {
    std::string flags = location.flags.value_or("");
    if (std::any_of(std::begin(kSkipped), std::end(kSkipped),
                    [&](auto word) { return contains(flags, word); })) {
      continue;
    }
    auto start = handler.seconds(location.start);
    if (!start) continue;
    std::optional<double> region_end;
    if (contains(flags, "IsRangeMarker") || contains(flags, "IsSection"))
      region_end = handler.seconds(location.end);
    summary.markers.push_back({location.name.value_or(""), *start, region_end});
  }
  sort_markers_by_position(summary.markers);

  // Sources live under interchange/<one folder per session name>/audiofiles|midifiles.
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::path interchange = folder / "interchange";
  for (std::filesystem::directory_iterator it(interchange, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const ArdourSource& source : handler.sources) {
    if (!source.name.empty() && source.name.front() == '/') {
      summary.media.push_back(media_ref_for(source.name));
      continue;
    }
    const char* kind = source.type == "midi" ? "midifiles" : "audiofiles";
    std::optional<std::filesystem::path> found;
    for (const auto& entry : entries) {
      std::filesystem::path candidate = entry / kind / source.name;
      if (media_path_exists(candidate)) {
        found = candidate;
        break;
      }
    }
    if (!found) {
      std::filesystem::path guess = interchange;
      if (auto name = last_name(folder)) guess /= *name;
      found = guess / kind / source.name;
    }
    summary.media.push_back(media_ref_for(*found));
  }
  summary.time_unit = "seconds";
  return summary;
}

}  // namespace vellora
