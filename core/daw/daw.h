#pragma once
// The thirteen DAWs the system knows, in one constant table, and the lookups that classify a
// session file, a bundle folder or a running process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace vellora {

// A DAW's identifier; the numeric values 0-12 follow the table's order.
enum class Daw : uint8_t {
  reaper = 0,
  pro_tools,
  resolve,
  audacity,
  ardour,
  ableton,
  studio_pro,
  cubase,
  logic,
  fl_studio,
  bitwig,
  audition,
  garage_band,
};

// How many DAWs the table holds.
inline constexpr std::size_t kDawCount = 13;

// Whether a capability works fully or only as far as the DAW's format or interface allows.
enum class CapabilityLevel { full, partial };

// One thing the system can do with a DAW.
struct DawCapability {
  std::string_view key;    // dotted: "base.index", "live.marker"
  std::string_view label;  // one line shown to the user
  CapabilityLevel level;
  bool available;  // whether this build has it
};

// One DAW of the table. Every text is constant and lives for the whole program.
struct DawInfo {
  Daw id;
  std::string_view key;                          // stored in the catalogue, the live state and the front end
  std::string_view name;                         // display name
  std::string_view short_name;                   // two- or three-character badge code
  std::span<const std::string_view> extensions;  // session files, lower case, no dot
  std::span<const std::string_view> bundle_extensions;  // session bundle folders
  std::span<const std::string_view> process_names;      // lower case names or leading parts
  std::span<const DawCapability> capabilities;          // in display order
};

// The record of `id`.
const DawInfo& daw_info(Daw id);
// Every record, in id order.
std::span<const DawInfo> all_daws();

// The identifier as its JSON text: the key, except "garage-band" for GarageBand.
std::string_view daw_id_text(Daw id);
// The key of `id` ("reaper", "pro-tools", ..., "garageband").
inline std::string_view daw_key(Daw id) {
  return daw_info(id).key;
}

// The DAW whose key equals `key` exactly (case-sensitive, untrimmed).
std::optional<Daw> daw_from_key(std::string_view key);
// The DAW whose session files carry the path's extension (ASCII case ignored); bundles never match.
std::optional<Daw> daw_for_file(const std::filesystem::path& path);
// The DAW whose session bundles carry the path's extension; the caller knows it is a folder.
std::optional<Daw> daw_for_bundle(const std::filesystem::path& path);
// The DAW a running process of this name belongs to.
std::optional<Daw> daw_for_process(std::string_view name);

// The record as the DAW catalogue sends it: id, key, name, short, extensions,
// bundleExtensions, processNames, capabilities (key, label, level, available).
nlohmann::ordered_json daw_info_json(const DawInfo& info);

}  // namespace vellora
