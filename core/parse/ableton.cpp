#include "core/audio/audio_header.h"
#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/formats/gzip.h"
#include "core/formats/xml.h"
#include "core/formats/xml_stream.h"
#include "core/parse/ableton_refs.h"
#include "core/parse/numbers.h"
#include "core/parse/xml_sessions.h"

namespace vellora {
namespace {

bool is_track_element(std::string_view name) {
  return name == "AudioTrack" || name == "MidiTrack" || name == "GroupTrack" || name == "ReturnTrack";
}

struct LiveHandler {
  LiveHandler(ParsedSession& s, const std::filesystem::path& f) : summary(s), folder(f) {}

  ParsedSession& summary;
  const std::filesystem::path& folder;
  uint32_t tracks = 0;
  live::FileRefReader file_ref;
  std::optional<std::string> locator_name;
  std::optional<double> locator_time;
  // Live 8 keeps the tempo only as the first point of its automation.
  std::optional<double> automation_tempo;

  void start(const XmlTag& tag, const XmlElementStack& stack) {
    std::string_view name = tag.name;
    std::string_view parent = stack.parent();
    if (file_ref.start(tag, stack)) return;
    if (is_track_element(name)) {
      if (parent == "Tracks") ++tracks;
    } else if (name == "Name") {
      if (parent == "AuPluginInfo" || parent == "Vst3PluginInfo") {
        push_plugin_name(summary, xml_value_attribute(tag));
      } else if (parent == "Locator") {
        locator_name = xml_value_attribute(tag);
      }
    } else if (name == "FloatEvent") {
      if (!automation_tempo && parent == "Events" && stack.above(1) == "ArrangerAutomation" &&
          stack.above(2) == "Tempo") {
        auto value = xml_value_attribute(tag);
        automation_tempo = value ? parse_f64(*value) : std::nullopt;
      }
    } else if (name == "PlugName") {
      push_plugin_name(summary, xml_value_attribute(tag));
    } else if (name == "Time") {
      if (parent == "Locator") {
        auto value = xml_value_attribute(tag);
        locator_time = value ? parse_f64(*value) : std::nullopt;
      }
    } else if (name == "Manual") {
      if (parent == "Tempo" && !summary.tempo) {
        auto value = xml_value_attribute(tag);
        summary.tempo = value ? parse_f64(*value) : std::nullopt;
      }
    } else if (name == "EffectiveName") {
      std::string_view track = stack.above(1);
      if (parent == "Name" && (track == "MidiTrack" || track == "AudioTrack" || track == "GroupTrack") &&
          stack.above(2) == "Tracks") {
        if (auto value = xml_value_attribute(tag)) summary.track_names.push_back(std::move(*value));
      }
    }
  }

  void end(std::string_view name, const XmlElementStack&) {
    if (name == "FileRef") {
      if (auto chosen = file_ref.end_file_ref()) summary.media.push_back(media_ref_at(folder, *chosen));
    } else if (name == "Locator") {
      if (locator_time) summary.markers.push_back({locator_name.value_or(""), *locator_time, std::nullopt});
      locator_name.reset();
      locator_time.reset();
    }
  }
};

// What the walk found, finished into the summary.
ParsedSession finish_summary(ParsedSession summary, const LiveHandler& handler) {
  summary.track_count = handler.tracks;
  if (!summary.tempo) summary.tempo = handler.automation_tempo;
  summary.time_unit = "beats";
  return summary;
}

}  // namespace

ParsedSession parse_live_set_xml(std::string_view document, const std::filesystem::path& folder) {
  ParsedSession summary;
  LiveHandler handler{summary, folder};
  with_context("reading Live Set XML", [&] { walk_xml(document, handler); });
  return finish_summary(std::move(summary), handler);
}

ParsedSession parse_live_set(const std::filesystem::path& path, const std::filesystem::path& folder,
                             std::size_t max_bytes) {
  // Decompressed and read piece by piece: a set (or a crafted file) that inflates to the cap
  // costs the reader's buffers, not the cap in memory.
  GzipLimitedSource source(
      path, kDamagedLiveSet, max_bytes,
      Error("Live Set is larger than " + std::to_string(max_bytes) + " bytes uncompressed"));
  XmlStreamReader reader([&](char* buffer, std::size_t capacity) { return source.read(buffer, capacity); });
  ParsedSession summary;
  LiveHandler handler{summary, folder};
  source.run([&] { with_context("reading Live Set XML", [&] { walk_xml_stream(reader, handler); }); });
  return finish_summary(std::move(summary), handler);
}

}  // namespace vellora
