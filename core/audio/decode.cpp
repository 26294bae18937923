#include "core/audio/decode.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/audio/audio_header.h"
#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {

namespace {

constexpr std::size_t kReadFrames = 16384;
// libsndfile reads at most this many channels; anything claiming more is not audio we render.
constexpr int kMaxChannels = 1024;

std::optional<uint32_t> integer_bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16:
      return 16;
    case SF_FORMAT_ALAC_20:
      return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      return 32;
    default:
      return std::nullopt;
  }
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// The file opened for reading, its header checked; `info` and `st` describe it.
std::unique_ptr<SNDFILE, SndfileCloser> open_audio(const std::filesystem::path& path, SF_INFO& info,
                                                   struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("opening " + path_text(path), Error(std::system_category().message(errno)));
  ::fstat(fd, &st);
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
  if (!file) throw not_audio_error(path, sf_strerror(nullptr));
  if (info.samplerate <= 0) throw unknown_rate_error(path);
  if (info.channels <= 0) throw Error(path_text(path) + ": no channels");
  if (info.channels > kMaxChannels) throw not_audio_error(path, std::to_string(info.channels) + " channels");
  return file;
}

}  // namespace

void check_audio_readable(const std::filesystem::path& path) {
  SF_INFO info{};
  struct stat st {};
  open_audio(path, info, st);
}

AudioBuffer decode_audio(const std::filesystem::path& path) {
  SF_INFO info{};
  struct stat st {};
  std::unique_ptr<SNDFILE, SndfileCloser> file = open_audio(path, info, st);

  AudioBuffer audio;
  audio.channels = uint32_t(info.channels);
  audio.sample_rate = uint32_t(info.samplerate);
  audio.bits = integer_bits(info.format);
  // The header's frame count is a claim: reserve no more than the file's bytes could hold
  // (a generous 8 samples per byte covers every compressed format read here).
  uint64_t claimed = info.frames > 0 ? uint64_t(info.frames) * audio.channels : 0;
  // One block more: the last read asks for a whole block.
  audio.samples.reserve(std::size_t(std::min<uint64_t>(claimed, uint64_t(st.st_size) * 8)) +
                        kReadFrames * audio.channels);
  // Read straight into the buffer, a block past its end at a time.
  std::size_t have = 0;
  while (true) {
    audio.samples.resize(have + kReadFrames * audio.channels);
    sf_count_t got = sf_readf_float(file.get(), audio.samples.data() + have, sf_count_t(kReadFrames));
    if (got <= 0) break;
    have += std::size_t(got) * audio.channels;
  }
  audio.samples.resize(have);
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) throw Error(sf_strerror(file.get()));
  return audio;
}

}  // namespace vellora
