#pragma once
// Writes small Ableton Live sets (gzip-compressed XML as Live saves it) with the tracks, tempo
// and locators the open-set matcher compares, for tests and benchmarks.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/gzip.h"

namespace vellora::test {

struct LiveSetContent {
  std::vector<std::string> tracks{};
  std::optional<double> tempo = 120.0;
  std::vector<std::string> locators{};
  // Extra XML inside each audio track, to make sets of a realistic size.
  std::string track_body{};
};

inline std::string xml_attribute_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string live_set_xml(const LiveSetContent& set) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    "\n<Ableton MajorVersion=\"5\" MinorVersion=\"12.0_12049\" Creator=\"Ableton Live 12.1\">"
                    "\n<LiveSet>\n<Tracks>\n";
  int id = 10;
  for (const auto& name : set.tracks) {
    xml += "<AudioTrack Id=\"" + std::to_string(id++) + "\"><Name><EffectiveName Value=\"" +
           xml_attribute_text(name) + "\" /><UserName Value=\"\" /></Name>" + set.track_body +
           "</AudioTrack>\n";
  }
  xml += "<ReturnTrack Id=\"2\"><Name><EffectiveName Value=\"A-Reverb\" /></Name></ReturnTrack>\n</Tracks>\n";
  xml += "<MasterTrack><Name><EffectiveName Value=\"Main\" /></Name></MasterTrack>\n<Locators><Locators>\n";
  double time = 0;
  for (const auto& name : set.locators) {
    xml += "<Locator Id=\"" + std::to_string(id++) + "\"><Time Value=\"" + std::to_string(time) +
           "\" /><Name Value=\"" + xml_attribute_text(name) + "\" /></Locator>\n";
    time += 16;
  }
  xml += "</Locators></Locators>\n";
  if (set.tempo) xml += "<Tempo><Manual Value=\"" + std::to_string(*set.tempo) + "\" /></Tempo>\n";
  xml += "</LiveSet>\n</Ableton>\n";
  return xml;
}

// Writes the set compressed, creating its folder; header-only, so benchmarks can use it too.
inline void write_live_set(const std::filesystem::path& path, const LiveSetContent& set) {
  std::filesystem::create_directories(path.parent_path());
  std::string bytes = gzip_bytes(live_set_xml(set));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vellora::test
