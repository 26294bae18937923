#include "core/convert/media_probe.h"

#include <sndfile.h>

#include "core/audio/audio_header.h"

namespace vellora {

std::optional<MediaFacts> probe_media(const std::filesystem::path& path) {
  // A path named in someone else's project may be a FIFO or a device: never block on one.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  if (auto info = probe_audio_file(path)) {
    if (info->channels > 0 && info->sample_rate > 0 && info->duration)
      return MediaFacts{info->channels, info->sample_rate, *info->duration};
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  sf_close(file);
  if (info.channels <= 0 || info.samplerate <= 0) return std::nullopt;
  return MediaFacts{static_cast<uint32_t>(info.channels), static_cast<uint32_t>(info.samplerate),
                    static_cast<double>(info.frames) / info.samplerate};
}

}  // namespace vellora
