#include "core/daw/daw.h"

#include <array>
#include <string>

#include "core/base/fsutil.h"
#include "core/base/text.h"

namespace vellora {
namespace {

using sv = std::string_view;
constexpr auto full = CapabilityLevel::full;
constexpr auto partial = CapabilityLevel::partial;

#define VELLORA_BASE_CAPABILITIES                                                      \
  DawCapability{"base.index", "Find and index sessions", full, true},                  \
      DawCapability{"base.open", "Open in the right DAW", full, true}, DawCapability { \
    "base.watch", "Notice every save", full, true                                      \
  }

constexpr DawCapability reaper_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media references", full, true},
    {"read.plugins", "Read plug-ins", full, true},
    {"read.markers", "Read markers and regions", full, true},
    {"versions.own", "REAPER's .rpp-bak and timestamped backups in the history", full, true},
    {"live.status", "Live status in the assistant", full, true},
    {"live.save_version", "Save new version with note", full, true},
    {"live.import", "Drop a file onto a new track", full, true},
    {"live.marker", "Add a marker from the assistant", full, true},
    {"render.deliverables", "Render mixes and stems for deliverables", full, true},
};
constexpr DawCapability pro_tools_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Tracks and media, while the session is open in Pro Tools", partial, true},
    {"read.plugins", "Plug-ins, while the session is open in Pro Tools", partial, true},
    {"versions.own", "Session File Backups in the history", full, true},
    {"live.status", "Live status in the assistant", full, true},
    {"live.save_version", "Save new version with note", full, true},
    {"live.import", "Import a file into the session", full, true},
    {"live.marker", "Create memory locations", full, true},
    {"render.deliverables", "Bounce mixes for deliverables", full, true},
};
constexpr DawCapability resolve_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Media paths in exported .drp files", partial, true},
    {"live.status", "Live status (Studio, external scripting)", full, true},
    {"live.save_version", "Export numbered .drp versions", full, true},
    {"live.import", "Import files to the media pool", full, true},
    {"live.marker", "Add timeline markers", full, true},
};
constexpr DawCapability audacity_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read tracks and labels", full, true},
    {"read.markers", "Read labels", full, true},
    {"live.status", "Which project is open; more with mod-script-pipe", full, true},
    {"live.save_version", "Save new version (mod-script-pipe)", full, true},
    {"live.import", "Import files as new tracks (mod-script-pipe)", full, true},
    {"live.marker", "Add labels (mod-script-pipe)", full, true},
};
constexpr DawCapability ardour_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media references", full, true},
    {"read.plugins", "Read plug-ins", full, true},
    {"read.markers", "Read markers and ranges", full, true},
    {"versions.own", "Session backups (.bak) in the history", partial, true},
    {"live.status", "Which session is open; save and markers over OSC", full, true},
    {"live.marker", "Add markers over OSC", full, true},
};
constexpr DawCapability ableton_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read samples", full, true},
    {"read.plugins", "Read devices and plug-ins", full, true},
    {"read.markers", "Read locators", full, true},
    {"versions.own", "Backup folder in the history", full, true},
    {"live.status", "Live status via a control surface script", full, true},
    {"live.marker", "Add locators", full, true},
    {"live.import", "Drop files onto new audio tracks (Live 12.0.5+)", partial, true},
};
constexpr DawCapability studio_pro_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media references", partial, true},
    {"versions.own", "History folder in the history", full, true},
};
constexpr DawCapability cubase_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media references", partial, true},
    {"versions.own", ".bak and Auto Saves in the history", full, true},
};
constexpr DawCapability logic_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media, tempo and track count from the bundle", partial, true},
    {"versions.own", "Project File Backups listed (restore in Logic)", partial, true},
};
constexpr DawCapability fl_studio_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read samples", full, true},
    {"read.plugins", "Read plug-ins", full, true},
    {"read.markers", "Read playlist markers", partial, true},
    {"versions.own", "Backup folder in the history", partial, true},
};
constexpr DawCapability bitwig_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media references", partial, true},
    {"versions.own", "Backups folder in the history", partial, true},
};
constexpr DawCapability audition_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read tracks, files and effects", full, true},
    {"read.plugins", "Read effects", full, true},
};
constexpr DawCapability garage_band_caps[] = {
    VELLORA_BASE_CAPABILITIES,
    {"read.media", "Read media, tempo and track count from the bundle", partial, true},
};

#undef VELLORA_BASE_CAPABILITIES

constexpr sv none[] = {""};  // placeholder storage; spans over it are empty
constexpr std::span<const sv> empty_list(none, 0);

constexpr sv reaper_ext[] = {"rpp"};
constexpr sv pro_tools_ext[] = {"ptx", "ptf"};
constexpr sv resolve_ext[] = {"drp"};
constexpr sv audacity_ext[] = {"aup3"};
constexpr sv ardour_ext[] = {"ardour"};
constexpr sv ableton_ext[] = {"als"};
constexpr sv studio_pro_ext[] = {"song"};
constexpr sv cubase_ext[] = {"cpr", "npr"};
constexpr sv logic_bundle[] = {"logicx"};
constexpr sv fl_studio_ext[] = {"flp"};
constexpr sv bitwig_ext[] = {"bwproject"};
constexpr sv audition_ext[] = {"sesx"};
constexpr sv garage_band_bundle[] = {"band"};

constexpr sv reaper_proc[] = {"reaper"};
constexpr sv pro_tools_proc[] = {"pro tools"};
constexpr sv resolve_proc[] = {"resolve"};
constexpr sv audacity_proc[] = {"audacity"};
constexpr sv ardour_proc[] = {"ardour", "mixbus"};
constexpr sv ableton_proc[] = {"ableton live", "live"};
constexpr sv studio_pro_proc[] = {"studio one", "studio pro"};
constexpr sv cubase_proc[] = {"cubase", "nuendo"};
constexpr sv logic_proc[] = {"logic pro"};
constexpr sv fl_studio_proc[] = {"fl studio", "fl64"};
constexpr sv bitwig_proc[] = {"bitwig"};
constexpr sv audition_proc[] = {"adobe audition"};
constexpr sv garage_band_proc[] = {"garageband"};

constexpr std::array<DawInfo, kDawCount> kDaws = {{
    {Daw::reaper, "reaper", "REAPER", "RPR", reaper_ext, empty_list, reaper_proc, reaper_caps},
    {Daw::pro_tools, "pro-tools", "Pro Tools", "PT", pro_tools_ext, empty_list, pro_tools_proc,
     pro_tools_caps},
    {Daw::resolve, "resolve", "DaVinci Resolve", "DVR", resolve_ext, empty_list, resolve_proc, resolve_caps},
    {Daw::audacity, "audacity", "Audacity", "AUD", audacity_ext, empty_list, audacity_proc, audacity_caps},
    {Daw::ardour, "ardour", "Ardour / Mixbus", "ARD", ardour_ext, empty_list, ardour_proc, ardour_caps},
    {Daw::ableton, "ableton", "Ableton Live", "ALS", ableton_ext, empty_list, ableton_proc, ableton_caps},
    {Daw::studio_pro, "studio-pro", "Fender Studio Pro", "S1", studio_pro_ext, empty_list, studio_pro_proc,
     studio_pro_caps},
    {Daw::cubase, "cubase", "Cubase / Nuendo", "CPR", cubase_ext, empty_list, cubase_proc, cubase_caps},
    {Daw::logic, "logic", "Logic Pro", "LGC", empty_list, logic_bundle, logic_proc, logic_caps},
    {Daw::fl_studio, "fl-studio", "FL Studio", "FLP", fl_studio_ext, empty_list, fl_studio_proc,
     fl_studio_caps},
    {Daw::bitwig, "bitwig", "Bitwig Studio", "BWS", bitwig_ext, empty_list, bitwig_proc, bitwig_caps},
    {Daw::audition, "audition", "Adobe Audition", "AU", audition_ext, empty_list, audition_proc,
     audition_caps},
    {Daw::garage_band, "garageband", "GarageBand", "GB", empty_list, garage_band_bundle, garage_band_proc,
     garage_band_caps},
}};

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool process_matches(std::string_view name, std::string_view pattern) {
  if (pattern.find(' ') != std::string_view::npos) return name.find(pattern) != std::string_view::npos;
  if (name.substr(0, pattern.size()) != pattern) return false;
  if (name.size() == pattern.size()) return true;
  char next = name[pattern.size()];
  return next == ' ' || next == '-' || ascii_digit(next);
}

std::optional<Daw> find_by_extension(const std::filesystem::path& path, bool bundles) {
  auto extension = lowercase_extension(path);
  if (!extension || extension->empty()) return std::nullopt;
  for (const auto& info : kDaws) {
    for (sv candidate : bundles ? info.bundle_extensions : info.extensions) {
      if (candidate == *extension) return info.id;
    }
  }
  return std::nullopt;
}

}  // namespace

const DawInfo& daw_info(Daw id) {
  return kDaws[static_cast<std::size_t>(id)];
}

std::span<const DawInfo> all_daws() {
  return kDaws;
}

std::string_view daw_id_text(Daw id) {
  return id == Daw::garage_band ? "garage-band" : daw_info(id).key;
}

std::optional<Daw> daw_from_key(std::string_view key) {
  for (const auto& info : kDaws) {
    if (info.key == key) return info.id;
  }
  return std::nullopt;
}

std::optional<Daw> daw_for_file(const std::filesystem::path& path) {
  return find_by_extension(path, false);
}

std::optional<Daw> daw_for_bundle(const std::filesystem::path& path) {
  return find_by_extension(path, true);
}

std::optional<Daw> daw_for_process(std::string_view raw) {
  std::string name = trim(raw);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.size() >= 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  for (const auto& info : kDaws) {
    for (sv pattern : info.process_names) {
      if (process_matches(name, pattern)) return info.id;
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json daw_info_json(const DawInfo& info) {
  auto texts = [](std::span<const sv> list) {
    auto out = nlohmann::ordered_json::array();
    for (sv item : list) out.push_back(std::string(item));
    return out;
  };
  auto capabilities = nlohmann::ordered_json::array();
  for (const auto& capability : info.capabilities) {
    nlohmann::ordered_json entry;
    entry["key"] = std::string(capability.key);
    entry["label"] = std::string(capability.label);
    entry["level"] = capability.level == CapabilityLevel::full ? "full" : "partial";
    entry["available"] = capability.available;
    capabilities.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["id"] = std::string(daw_id_text(info.id));
  out["key"] = std::string(info.key);
  out["name"] = std::string(info.name);
  out["short"] = std::string(info.short_name);
  out["extensions"] = texts(info.extensions);
  out["bundleExtensions"] = texts(info.bundle_extensions);
  out["processNames"] = texts(info.process_names);
  out["capabilities"] = std::move(capabilities);
  return out;
}

}  // namespace vellora
