#pragma once
// Audio file headers and file kinds: the facts of a WAV, RF64 or AIFF/AIFC file read
// from its header chunks alone, and a file's kind by its extension.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vellora {

// What a header says about an audio file.
struct AudioInfo {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  // Length in seconds, computed from the header's sizes; none for compressed WAV data
  // whose header gives no frame count.
  std::optional<double> duration;

  bool operator==(const AudioInfo&) const = default;
};

// Where the probe reads header bytes from: a file, or memory in tests and fuzzing.
class HeaderSource {
 public:
  virtual ~HeaderSource() = default;
  // Reads exactly `size` bytes at the current position; false when the source ends first.
  virtual bool read(void* into, std::size_t size) = 0;
  // Moves `count` bytes forward without reading them; false when that can't be done.
  virtual bool skip(uint64_t count) = 0;
  // Bytes left after the current position.
  virtual uint64_t remaining() const = 0;
};

// The header facts of a WAV, RF64 or AIFF/AIFC file, or none when the file can't be
// read or isn't one with usable header fields. Never reads more than the few bytes
// each chunk's fields need; every other chunk is skipped.
std::optional<AudioInfo> probe_audio_file(const std::filesystem::path& path);

// The same probe over any source of bytes.
std::optional<AudioInfo> probe_audio_header(HeaderSource& source);

// The kind of a file by its extension: "audio", "midi", "video", "doc", "image",
// "archive", "interchange" or "other". Doesn't touch the disk.
std::string_view file_kind(const std::filesystem::path& path);

// "<path> isn't an audio file Vellora can read (<reason>)".
Error not_audio_error(const std::filesystem::path& path, std::string_view reason);
// "<path> has no audio".
Error no_audio_error(const std::filesystem::path& path);
// "<path>: unknown sample rate".
Error unknown_rate_error(const std::filesystem::path& path);

}  // namespace vellora
