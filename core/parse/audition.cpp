#include "core/base/error.h"
#include "core/base/text.h"
#include "core/formats/xml.h"
#include "core/parse/numbers.h"
#include "core/parse/xml_sessions.h"

namespace vellora {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the element holds effects: "effectsRack", "trackFxRack", "rack". "rack" must
// begin a word of the name, so the "Track" of "audioTrack" and "trackAudioParameters",
// whose components are the track's own fader, mute and pan, doesn't count.
bool names_effect_holder(std::string_view name) {
  std::string lower = to_lower(name);
  if (lower.find("effect") != std::string::npos) return true;
  return name.starts_with("rack") || name.find("Rack") != std::string_view::npos;
}

struct AuditionHandler {
  AuditionHandler(ParsedSession& s, const std::filesystem::path& f) : summary(s), folder(f) {}

  ParsedSession& summary;
  const std::filesystem::path& folder;
  uint32_t tracks = 0;

  void start(const XmlTag& tag, const XmlElementStack& stack) {
    std::string_view name = tag.name;
    if (name == "session") {
      auto rate = xml_attribute(tag, "sampleRate");
      summary.sample_rate = rate ? parse_u32(*rate) : std::nullopt;
    } else if (name == "audioTrack") {
      ++tracks;
    } else if (name == "file") {
      auto absolute = xml_attribute(tag, "absolutePath");
      if (absolute && absolute->empty()) absolute.reset();
      auto relative_text = xml_attribute(tag, "relativePath");
      std::optional<std::filesystem::path> relative;
      if (relative_text && !relative_text->empty()) {
        for (char& c : *relative_text) {
          if (c == '\\') c = '/';
        }
        relative = folder / std::filesystem::path(*relative_text);
      }
      if (relative && media_path_exists(*relative)) {
        summary.media.push_back(media_ref_for(*relative));
      } else if (absolute) {
        summary.media.push_back(media_ref_for(*absolute));
      } else if (relative) {
        summary.media.push_back(media_ref_for(*relative));
      }
    } else if (name.size() >= 8 && ends_with(name, "omponent")) {
      for (std::string_view ancestor : stack.names()) {
        if (!names_effect_holder(ancestor)) continue;
        auto plugin = xml_attribute(tag, "name");
        if (plugin && !plugin->empty()) summary.plugins.push_back(std::move(*plugin));
        break;
      }
    }
  }

  void end(std::string_view, const XmlElementStack&) {}
};

}  // namespace

ParsedSession parse_audition_session(std::string_view document, const std::filesystem::path& folder) {
  ParsedSession summary;
  AuditionHandler handler{summary, folder};
  with_context("reading Audition session XML", [&] { walk_xml(document, handler); });
  summary.track_count = handler.tracks;
  summary.time_unit = "seconds";
  return summary;
}

}  // namespace vellora
