#include "core/parse/fl_studio.h"

#include <cstdint>
#include <optional>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/parse/string_scan.h"

namespace vellora {
namespace {

constexpr size_t kHeaderBytes = 22;

// Event ids the reader uses.
enum : uint8_t {
  kNewTrack = 64,
  kTempoCoarse = 66,
  kTempoFine = 93,
  kMarkerPosition = 148,
  kTempo = 156,
  kSamplePath = 196,
  kPluginType = 201,
  kWrappedPlugin = 203,
  kMarkerName = 205,
};

uint64_t read_le(const uint8_t* p, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

// Channel types that are not plug-ins.
bool is_builtin_channel(const std::string& lower) {
  return lower.empty() || lower == "sampler" || lower == "audio clip" || lower == "audioclip" ||
         lower == "layer" || lower == "automation clip";
}

}  // namespace

std::string decode_fl_text(std::string_view bytes) {
  std::string text;
  size_t units = bytes.size() / 2;
  bool utf16 = false;
  if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
    size_t zero_high = 0;
    for (size_t i = 0; i < units; ++i) zero_high += bytes[2 * i + 1] == '\0';
    utf16 = zero_high * 2 >= units;
  }
  text = utf16 ? decode_utf16le(bytes) : to_valid_utf8(bytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

ParsedSession parse_fl_project(std::string_view bytes, const std::filesystem::path& session_folder) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < kHeaderBytes || bytes.substr(0, 4) != "FLhd" || bytes.substr(14, 4) != "FLdt")
    throw Error("not an FL Studio project");
  double ppq = static_cast<double>(read_le(data + 12, 2));
  if (ppq == 0) ppq = 1;
  // Offsets are 64-bit and every read is checked against the end of the event area.
  const uint64_t area_end = std::min<uint64_t>(kHeaderBytes + read_le(data + 18, 4), bytes.size());

  ParsedSession session;
  session.time_unit = "beats";
  std::optional<double> tempo;
  std::optional<double> coarse_tempo;
  double fine_tempo = 0;
  uint32_t tracks = 0;
  // A marker position waits for its name (a plain flag and value: an optional<double>
  // here trips a false "maybe uninitialized" in optimised builds).
  bool marker_pending = false;
  double marker_position = 0;
  bool wrapper_pending = false;
  std::vector<std::string> samples;

  uint64_t at = kHeaderBytes;
  while (at < area_end) {
    const uint8_t id = data[at];
    uint64_t value = 0;
    std::string_view payload;
    uint64_t size;
    if (id < 192) {
      const size_t width = id < 64 ? 1 : id < 128 ? 2 : 4;
      size = 1 + width;
      if (area_end - at >= size) value = read_le(data + at + 1, width);
    } else {
      uint64_t length = 0;
      uint64_t p = at + 1;
      for (int shift = 0; shift < 35 && p < area_end; shift += 7) {
        uint8_t b = data[p++];
        length |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
      }
      const uint64_t available = area_end - p;
      payload = std::string_view(bytes.data() + p, static_cast<size_t>(std::min(length, available)));
      size = (p - at) + length;
    }

    switch (id) {
      case kNewTrack:
        ++tracks;
        break;
      case kTempoCoarse:
        coarse_tempo = static_cast<double>(value);
        break;
      case kTempoFine:
        fine_tempo = static_cast<double>(value) / 1000.0;
        break;
      case kMarkerPosition:
        marker_pending = true;
        marker_position = static_cast<double>(value & 0xFFFFFF) / ppq;
        break;
      case kTempo:
        tempo = static_cast<double>(value) / 1000.0;
        break;
      case kSamplePath:
        if (auto path = decode_fl_text(payload); !path.empty()) samples.push_back(std::move(path));
        break;
      case kPluginType: {
        wrapper_pending = false;
        std::string name = decode_fl_text(payload);
        std::string lower = to_lower(name);
        if (lower == "fruity wrapper")
          wrapper_pending = true;
        else if (!is_builtin_channel(lower))
          session.plugins.push_back(std::move(name));
        break;
      }
      case kWrappedPlugin:
        if (wrapper_pending) {
          wrapper_pending = false;
          if (auto name = decode_fl_text(payload); !name.empty()) session.plugins.push_back(std::move(name));
        }
        break;
      case kMarkerName:
        if (marker_pending) {
          session.markers.push_back({decode_fl_text(payload), marker_position, std::nullopt});
          marker_pending = false;
        }
        break;
      default:
        break;
    }
    at += size;
  }

  if (tempo)
    session.tempo = tempo;
  else if (coarse_tempo)
    session.tempo = *coarse_tempo + fine_tempo;
  session.track_count = tracks;
  for (const auto& sample : samples) {
    if (sample.starts_with('%')) continue;
    bool absolute = sample.starts_with('/') || (sample.size() >= 2 && sample[1] == ':');
    session.media.push_back(
        media_ref_for(absolute ? std::filesystem::path(sample) : session_folder / sample));
  }
  return session;
}

}  // namespace vellora
