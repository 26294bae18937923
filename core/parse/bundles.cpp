#include "core/parse/bundles.h"

#include <array>
#include <cmath>
#include <string_view>
#include <system_error>

#include "core/base/text.h"
#include "core/formats/plist.h"
#include "core/parse/dispatch.h"
#include "core/parse/string_scan.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// A metadata property list is a few kilobytes; anything far larger is not one.
constexpr uintmax_t kMaxMetadataBytes = 64u << 20;

constexpr std::array<const char*, 6> kFileListKeys = {"AudioFiles",        "SamplerInstrumentsFiles",
                                                      "UltrabeatFiles",    "AlchemyFiles",
                                                      "QuicksamplerFiles", "ImpulsResponsesFiles"};

// The number without its fraction, clamped to the unsigned 32-bit range (NaN gives 0).
uint32_t clamp_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(value);
}

bool has_metadata(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Reads what the metadata list holds into `session` and returns the media file names it lists.
std::vector<std::string> read_metadata(const fs::path& file, ParsedSession& session) {
  std::vector<std::string> names;
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxMetadataBytes) return names;
  std::string bytes;
  try {
    bytes = read_session_bytes(file.string(), "opening ");
  } catch (const std::exception&) {
    return names;
  }
  auto plist = Plist::parse(bytes);
  if (!plist || !plist->root().is_dict()) return names;
  PlistNode root = plist->root();
  auto number = [&](const char* key) -> std::optional<double> {
    auto node = root.get(key);
    return node ? node->number() : std::nullopt;
  };
  if (auto rate = number("SampleRate")) session.sample_rate = clamp_u32(*rate);
  if (auto bpm = number("BeatsPerMinute")) session.tempo = *bpm;
  if (auto tracks = number("NumberOfTracks")) session.track_count = clamp_u32(*tracks);
  for (const char* key : kFileListKeys) {
    auto node = root.get(key);
    auto items = node ? node->items() : std::nullopt;
    if (!items) continue;
    for (const auto& item : *items)
      if (auto name = item.text()) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

ParsedSession parse_logic_bundle(const fs::path& bundle) {
  ParsedSession session;
  session.time_unit = "seconds";
  fs::path alternative = bundle / "Alternatives" / "000";
  std::vector<std::string> names = read_metadata(alternative / "MetaData.plist", session);

  if (names.empty()) {
    try {
      std::string data = read_session_bytes((alternative / "ProjectData").string(), "opening ");
      for (const auto& found : scan_bytes_for_paths(data, MediaKinds::audio)) names.push_back(found);
    } catch (const std::exception&) {
      // A bundle without readable project data simply names no media.
    }
  }

  // The folder holding the bundle, taken from the path without trailing slashes.
  std::string bundle_text = bundle.string();
  while (bundle_text.size() > 1 && bundle_text.ends_with('/')) bundle_text.pop_back();
  fs::path beside = fs::path(bundle_text).parent_path();
  if (beside.empty()) beside = ".";

  for (const auto& name : names) {
    fs::path path;
    if (name.starts_with('/')) {
      path = name;
    } else {
      const std::array<fs::path, 4> candidates = {bundle / "Media" / name,
                                                  bundle / "Media" / "Audio Files" / name, bundle / name,
                                                  beside / "Audio Files" / name};
      path = candidates[0];
      for (const auto& candidate : candidates)
        if (has_metadata(candidate)) {
          path = candidate;
          break;
        }
    }
    session.media.push_back(media_ref_for(path));
  }
  return session;
}

}  // namespace vellora
