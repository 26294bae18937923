#include "core/audio/audio_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/text.h"

namespace vellora {
namespace {

// Reads a file's header bytes with plain reads and skips chunks by moving the offset.
class FileSource : public HeaderSource {
 public:
  explicit FileSource(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<uint64_t>(info.st_size);
      ok_ = true;
    }
  }
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool ok() const { return ok_; }

  bool read(void* into, std::size_t size) override {
    if (remaining() < size) return false;
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    offset_ += size;
    return true;
  }
  bool skip(uint64_t count) override {
    if (count > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - offset_) return false;
    offset_ += count;
    return true;
  }
  uint64_t remaining() const override { return offset_ >= size_ ? 0 : size_ - offset_; }

 private:
  int fd_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  bool ok_ = false;
};

uint16_t be16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const unsigned char* p) {
  return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4);
}
uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p + 4)) << 32 | le32(p);
}

// Reads the first `wanted` bytes of a chunk of `size` bytes (zero-filled when the chunk
// is shorter) and moves past the rest. The whole chunk must lie inside the source, as
// if it had been read, but only the wanted bytes are ever held.
bool read_chunk_start(HeaderSource& source, uint64_t size, unsigned char* into, std::size_t wanted) {
  if (source.remaining() < size) return false;
  std::memset(into, 0, wanted);
  std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(size, wanted));
  if (!source.read(into, take)) return false;
  return source.skip(size - take);
}

std::optional<AudioInfo> probe_aiff(HeaderSource& source) {
  for (;;) {
    unsigned char header[8];
    if (!source.read(header, 8)) return std::nullopt;
    uint32_t size = be32(header + 4);
    if (std::memcmp(header, "COMM", 4) == 0) {
      unsigned char comm[18];
      if (!read_chunk_start(source, size, comm, sizeof comm)) return std::nullopt;
      uint16_t channels = be16(comm);
      uint32_t frames = be32(comm + 2);
      uint16_t bits = be16(comm + 6);
      int exponent = be16(comm + 8) & 0x7FFF;
      uint64_t mantissa = be64(comm + 10);
      if (exponent == 0 && mantissa == 0) return std::nullopt;
      double rate = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
      if (!(rate > 0)) return std::nullopt;
      double rounded = std::round(rate);
      uint32_t sample_rate = rounded >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(rounded);
      return AudioInfo{sample_rate, channels, bits, static_cast<double>(frames) / rate};
    }
    if (!source.skip(static_cast<uint64_t>(size) + (size & 1u))) return std::nullopt;
  }
}

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;

std::optional<AudioInfo> probe_wav(HeaderSource& source, bool rf64) {
  uint32_t sample_rate = 0;
  uint16_t channels = 0, block_align = 0, bits = 0;
  // Only PCM and float data hold a whole number of frames per block align; compressed
  // data (ADPCM and the like) is measured by the "fact" chunk's frame count.
  bool plain_frames = false;
  std::optional<uint64_t> data_size64, sample_count64;
  std::optional<uint32_t> fact_frames;
  for (;;) {
    unsigned char header[8];
    if (!source.read(header, 8)) return std::nullopt;
    uint32_t size = le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (size < 16) return std::nullopt;
      // The extensible format's real format code is the start of its sub-format GUID.
      unsigned char fmt[26];
      if (!read_chunk_start(source, std::min<uint32_t>(size, 64), fmt, sizeof fmt)) return std::nullopt;
      if (size > 64 && !source.skip(size - 64)) return std::nullopt;
      uint16_t format = le16(fmt);
      if (format == kWaveExtensible) format = size >= 26 ? le16(fmt + 24) : 0;
      plain_frames = format == kWavePcm || format == kWaveFloat;
      channels = le16(fmt + 2);
      sample_rate = le32(fmt + 4);
      block_align = le16(fmt + 12);
      bits = le16(fmt + 14);
    } else if (rf64 && std::memcmp(header, "ds64", 4) == 0) {
      if (size < 16) return std::nullopt;
      unsigned char ds64[24];
      if (!read_chunk_start(source, size, ds64, sizeof ds64)) return std::nullopt;
      data_size64 = le64(ds64 + 8);
      if (size >= 24) sample_count64 = le64(ds64 + 16);
    } else if (std::memcmp(header, "fact", 4) == 0 && size >= 4) {
      unsigned char fact[4];
      if (!read_chunk_start(source, size, fact, sizeof fact)) return std::nullopt;
      if (size & 1u && !source.skip(1)) return std::nullopt;
      fact_frames = le32(fact);
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (sample_rate == 0 || block_align == 0) return std::nullopt;
      std::optional<double> duration;
      if (plain_frames) {
        uint64_t length = size == 0xFFFFFFFFu ? data_size64.value_or(0) : size;
        duration = static_cast<double>(length) / block_align / sample_rate;
      } else if (fact_frames) {
        uint64_t frames = *fact_frames;
        if (frames == 0xFFFFFFFFu && sample_count64) frames = *sample_count64;
        duration = static_cast<double>(frames) / sample_rate;
      }
      return AudioInfo{sample_rate, channels, bits, duration};
    } else if (!source.skip(static_cast<uint64_t>(size) + (size & 1u))) {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<AudioInfo> probe_audio_header(HeaderSource& source) {
  unsigned char head[12];
  if (!source.read(head, 12)) return std::nullopt;
  if (std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0)) {
    return probe_aiff(source);
  }
  bool riff = std::memcmp(head, "RIFF", 4) == 0;
  bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((riff || rf64) && std::memcmp(head + 8, "WAVE", 4) == 0) return probe_wav(source, rf64);
  return std::nullopt;
}

std::optional<AudioInfo> probe_audio_file(const std::filesystem::path& path) {
  FileSource source(path);
  if (!source.ok()) return std::nullopt;
  return probe_audio_header(source);
}

std::string_view file_kind(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return "other";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Kind {
    std::string_view kind;
    std::array<std::string_view, 14> extensions;
  };
  static constexpr Kind kKinds[] = {
      {"audio",
       {"wav", "wave", "bwf", "aif", "aiff", "aifc", "flac", "mp3", "m4a", "ogg", "opus", "caf", "w64",
        "rf64"}},
      {"midi", {"mid", "midi"}},
      {"video", {"mov", "mp4", "mxf", "m4v", "avi"}},
      {"doc", {"pdf", "doc", "docx", "txt", "rtf", "csv", "xlsx", "pages", "numbers"}},
      {"image", {"png", "jpg", "jpeg", "heic", "psd", "tif", "tiff", "webp"}},
      {"archive", {"zip"}},
      {"interchange", {"aaf", "omf", "dawproject"}},
  };
  if (ext.empty()) return "other";
  for (const Kind& kind : kKinds) {
    for (std::string_view e : kind.extensions) {
      if (!e.empty() && e == ext) return kind.kind;
    }
  }
  return "other";
}

Error not_audio_error(const std::filesystem::path& path, std::string_view reason) {
  return Error(path_text(path) + " isn't an audio file Vellora can read (" + std::string(reason) + ")");
}

Error no_audio_error(const std::filesystem::path& path) {
  return Error(path_text(path) + " has no audio");
}

Error unknown_rate_error(const std::filesystem::path& path) {
  return Error(path_text(path) + ": unknown sample rate");
}

}  // namespace vellora
