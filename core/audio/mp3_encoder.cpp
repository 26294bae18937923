/*
 * Turns interleaved float audio into MP3 bytes by calling libmp3lame through function pointers
 * looked up at run time. The library handle is found once for the process; each encoder then
 * resolves its own table of entry points and sets up a LAME handle in its constructor. After that
 * the order is `encode` as often as needed, `finish`, then `info_frame`; the three share one
 * scratch buffer, so one encoder can't serve two threads at once. `encode_mp3` runs the whole
 * sequence and puts the info frame in its place behind the ID3v2 tag.
 */
#include "core/audio/mp3_encoder.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {

namespace {

constexpr const char* kMissing =
    "The MP3 encoder (LAME) isn't installed. It comes with the installed app; when running from source, "
    "`apt install libmp3lame0` adds it.";
constexpr std::size_t kChunkFrames = 73728;
// LAME's documented worst case for n samples is 1.25 n + 7200 bytes. For a full chunk that is
// 92160 + 7200 = 99360 bytes, so raising `kChunkFrames` must raise this with it.
constexpr std::size_t kScratchBytes = kChunkFrames * 5 / 4 + 7200;

// Guards the list that `search_dirs` returns; hold it for as long as the reference is used.
std::mutex g_dirs_mutex;
// The list is built on first use, so a folder can be registered even while other static objects
// are still being initialised.
std::vector<std::filesystem::path>& search_dirs() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

// UTF-16 with a byte-order mark and a terminating NUL, as LAME's UTF-16 tag setter wants it.
std::vector<unsigned short> utf16_with_bom(std::string_view utf8) {
  // The mark is stored as a native 16-bit unit, which tells the reader the byte order of the units
  // after it.
  std::vector<unsigned short> out{0xFEFF};
  for (char32_t c : utf8_decode(utf8)) {
    // Characters above U+FFFF need a surrogate pair: U+1F3B5 becomes 0xF3B5 after the subtraction,
    // its upper bits (0x3C) give 0xD83C and its lower ten (0x3B5) give 0xDFB5.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<unsigned short>(0xD800 + (c >> 10)));
      out.push_back(static_cast<unsigned short>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<unsigned short>(c));
    }
  }
  out.push_back(0);
  return out;
}

// The constant bit rates an MP3 frame header can carry at each MPEG sample rate: MPEG-1 at
// 32/44.1/48 kHz, MPEG-2 at 16/22.05/24 kHz and MPEG-2.5 (as LAME writes it) at 8/11.025/12 kHz.
constexpr std::array<uint32_t, 14> kMpeg1Rates = {32,  40,  48,  56,  64,  80,  96,
                                                  112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 14> kMpeg2Rates = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr std::array<uint32_t, 8> kMpeg25Rates = {8, 16, 24, 32, 40, 48, 56, 64};

// The cast matters where `char` is signed: without it, bytes from 0x80 up would be negative and
// pass the test.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The spans point into constant arrays, so callers may keep them for the life of the process.
std::span<const uint32_t> mp3_bit_rates(uint32_t sample_rate) {
  switch (sample_rate) {
    case 32000:
    case 44100:
    case 48000:
      return kMpeg1Rates;
    case 16000:
    case 22050:
    case 24000:
      return kMpeg2Rates;
    case 8000:
    case 11025:
    case 12000:
      return kMpeg25Rates;
    default:
      return {};
  }
}

// Only an exact match passes: 144 kbps is accepted at 22050 Hz, but at 44100 Hz, where the list
// goes from 128 to 160, it throws.
void check_mp3_bit_rate(uint32_t sample_rate, uint32_t kbps) {
  std::span<const uint32_t> rates = mp3_bit_rates(sample_rate);
  // Other sample rates are LAME's to accept or refuse when it starts.
  if (rates.empty() || std::find(rates.begin(), rates.end(), kbps) != rates.end()) return;
  std::string choices;
  for (uint32_t rate : rates) choices += (choices.empty() ? "" : ", ") + std::to_string(rate);
  throw Error("An MP3 at " + std::to_string(sample_rate) + " Hz can't be " + std::to_string(kbps) +
              " kbps. Choose one of " + choices + " kbps.");
}

void add_lame_search_dir(const std::filesystem::path& folder) {
  std::lock_guard lock(g_dirs_mutex);
  search_dirs().push_back(folder);
}

// With one registered folder and a path from the environment this gives seven entries: the path,
// two names in the folder, two in /usr/local/lib and the two bare names.
std::vector<std::string> lame_candidates(const std::optional<std::string>& env_path,
                                         const std::vector<std::filesystem::path>& folders) {
  static const char* kNames[] = {"libmp3lame.so.0", "libmp3lame.so"};
  std::vector<std::string> out;
  if (env_path && is_valid_utf8(*env_path)) out.push_back(*env_path);
  std::vector<std::filesystem::path> all = folders;
  all.emplace_back("/usr/local/lib");
  for (const auto& folder : all) {
    for (const char* name : kNames) out.push_back((folder / name).string());
  }
  // A name without a slash makes `dlopen` search the system's own library paths.
  for (const char* name : kNames) out.emplace_back(name);
  return out;
}

LameLibrary load_lame_from(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    struct stat st;
    // Bare names can't be checked this way, because only the loader knows where it will look, so
    // they go straight to `dlopen`.
    if (!candidate.empty() && candidate[0] == '/' && ::stat(candidate.c_str(), &st) != 0) continue;
    // A file that exists but doesn't load just moves the search on. RTLD_LOCAL keeps LAME's
    // symbols from resolving references in libraries loaded later.
    if (void* handle = ::dlopen(candidate.c_str(), RTLD_LOCAL | RTLD_LAZY)) return {handle, {}};
  }
  return {nullptr, kMissing};
}

const LameLibrary& load_lame() {
  // The initialiser of a local static runs once, and threads that arrive meanwhile wait for it.
  static const LameLibrary library = [] {
    std::vector<std::filesystem::path> folders;
    {
      std::lock_guard lock(g_dirs_mutex);
      // The list is copied so that the lock is free again before the slow part, opening libraries.
      folders = search_dirs();
    }
    std::optional<std::string> env;
    if (const char* value = std::getenv("VELLORA_LAME")) env = value;
    return load_lame_from(lame_candidates(env, folders));
  }();
  return library;
}

Mp3Info mp3_info(const LameLibrary& library) {
  Mp3Info info;
  info.available = library.handle != nullptr;
  if (!info.available) return info;
  using VersionFn = const char* (*)();
  // A library without this symbol still counts as available and merely has no version.
  if (auto fn = reinterpret_cast<VersionFn>(::dlsym(library.handle, "get_lame_version"))) {
    if (const char* text = fn()) info.version = to_valid_utf8(text);
  }
  return info;
}

// The C interface of libmp3lame, looked up by name; the encoder handle is opaque here.
struct Mp3Encoder::Api {
  // These pointers have no initial value because the constructor either sets each one through
  // `need` or throws. `dlsym` knows no types, so the compiler can't check the signatures against
  // LAME's; they must be kept right by hand.
  void* (*init)();
  int (*set_in_samplerate)(void*, int);
  int (*set_out_samplerate)(void*, int);
  int (*set_num_channels)(void*, int);
  int (*set_brate)(void*, int);
  int (*set_quality)(void*, int);
  int (*set_mode)(void*, int);
  int (*set_vbr)(void*, int);
  int (*init_params)(void*);
  int (*encode_float)(void*, const float*, const float*, int, unsigned char*, int);
  int (*flush)(void*, unsigned char*, int);
  int (*close)(void*);
  // Optional.
  void (*id3_init)(void*) = nullptr;
  int (*id3_utf16)(void*, const char*, const unsigned short*) = nullptr;
  std::size_t (*lametag)(void*, unsigned char*, std::size_t) = nullptr;
  // When this is null, the constructor skips its check that LAME kept the requested bit rate.
  int (*get_brate)(void*) = nullptr;

  explicit Api(void* handle) {
    auto need = [&](auto& fn, const char* name) {
      ::dlerror();
      // The error state has just been cleared, so a message read after a failed lookup belongs to
      // this symbol and not to an earlier one.
      void* symbol = ::dlsym(handle, name);
      if (symbol == nullptr) {
        const char* why = ::dlerror();
        throw Error(why != nullptr ? why : std::string(name) + ": symbol not found");
      }
      // `decltype(fn)` is a reference to the member; the reference is stripped to get the pointer
      // type to cast to.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
    };
    need(init, "lame_init");
    need(set_in_samplerate, "lame_set_in_samplerate");
    need(set_out_samplerate, "lame_set_out_samplerate");
    need(set_num_channels, "lame_set_num_channels");
    need(set_brate, "lame_set_brate");
    need(set_quality, "lame_set_quality");
    need(set_mode, "lame_set_mode");
    need(set_vbr, "lame_set_VBR");
    need(init_params, "lame_init_params");
    need(encode_float, "lame_encode_buffer_ieee_float");
    need(flush, "lame_encode_flush");
    need(close, "lame_close");
    // From here on a missing symbol leaves its pointer null instead of throwing, so each use has
    // to test it.
    id3_init = reinterpret_cast<decltype(id3_init)>(::dlsym(handle, "id3tag_init"));
    id3_utf16 = reinterpret_cast<decltype(id3_utf16)>(::dlsym(handle, "id3tag_set_textinfo_utf16"));
    lametag = reinterpret_cast<decltype(lametag)>(::dlsym(handle, "lame_get_lametag_frame"));
    get_brate = reinterpret_cast<decltype(get_brate)>(::dlsym(handle, "lame_get_brate"));
    handle_ = handle;
  }
  // Looked up only when needed, since the Latin-1 setters matter just for libraries without the
  // UTF-16 one. Null when the symbol is missing.
  void* latin1_setter(const char* name) const { return ::dlsym(handle_, name); }

 private:
  void* handle_ = nullptr;
};

Mp3Encoder::Mp3Encoder(const LameLibrary& library, uint32_t channels, uint32_t sample_rate, uint32_t kbps,
                       const Mp3Tags& tags)
    : channels_(channels) {
  if (channels > 2) throw Error("MP3 is mono or stereo only");
  if (channels == 0) throw Error("MP3 needs at least one channel");
  // LAME quietly encodes an impossible rate at another one, while the sheet, the record and the
  // file name would still show the one asked for.
  check_mp3_bit_rate(sample_rate, kbps);
  // Tested after the arguments, so a wrong channel count or bit rate is reported even where LAME
  // isn't installed.
  if (library.handle == nullptr) throw Error(library.failure);
  api_ = std::make_unique<Api>(library.handle);
  lame_ = api_->init();
  if (lame_ == nullptr) throw Error("LAME couldn't start");
  api_->set_in_samplerate(lame_, int(sample_rate));
  // Setting the output rate to the input rate keeps LAME from resampling; left unset, it may
  // choose a lower rate to suit the bit rate.
  api_->set_out_samplerate(lame_, int(sample_rate));
  api_->set_num_channels(lame_, int(channels));
  // In LAME's numbering 3 is mono and 1 is joint stereo.
  api_->set_mode(lame_, channels == 1 ? 3 : 1);
  // 0 switches variable bit rate off, so the rate set next holds for the whole stream.
  api_->set_vbr(lame_, 0);
  api_->set_brate(lame_, int(kbps));
  api_->set_quality(lame_, 2);
  // The tags have to be set before `init_params`, because LAME puts the ID3v2 tag at the head of
  // the stream when it starts.
  if (api_->id3_init != nullptr) {
    api_->id3_init(lame_);
    struct Field {
      const std::string& text;
      const char* frame;
      const char* latin1;
    };
    for (const Field& f :
         {Field{tags.title, "TIT2", "id3tag_set_title"}, Field{tags.artist, "TPE1", "id3tag_set_artist"},
          Field{tags.album, "TALB", "id3tag_set_album"}}) {
      // A NUL would end the text early on the way through the C interface, so such a text is left
      // out whole rather than cut short.
      if (f.text.empty() || f.text.find('\0') != std::string::npos) continue;
      // Without the UTF-16 setter, a text with any non-ASCII character is left out.
      if (api_->id3_utf16 != nullptr) {
        api_->id3_utf16(lame_, f.frame, utf16_with_bom(f.text).data());
      } else if (is_ascii(f.text)) {
        // An older library without UTF-16 tags takes Latin-1, which ASCII text already is.
        using Setter = void (*)(void*, const char*);
        if (auto set = reinterpret_cast<Setter>(api_->latin1_setter(f.latin1))) set(lame_, f.text.c_str());
      }
    }
  }
  // Reading the rate back catches a LAME that starts without an error but at another bit rate.
  if (api_->init_params(lame_) < 0 || (api_->get_brate != nullptr && api_->get_brate(lame_) != int(kbps))) {
    throw Error("LAME rejected the settings (" + std::to_string(kbps) + " kbps at " +
                std::to_string(sample_rate) + " Hz)");
  }
  scratch_.resize(kScratchBytes);
}

Mp3Encoder::~Mp3Encoder() {
  // `api_` is still alive here, since members are destroyed after this body has run.
  if (lame_ != nullptr) api_->close(lame_);
}

// Works in chunks so that each call's output fits the scratch buffer and its sample count fits an
// `int`, however long the input is.
void Mp3Encoder::encode(const float* interleaved, std::size_t frames, std::string& out) {
  while (frames > 0) {
    std::size_t n = std::min(frames, kChunkFrames);
    left_.resize(n);
    right_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      left_[i] = interleaved[i * channels_];
      // For stereo, frame 3 reads samples 6 and 7; for mono `channels_ - 1` is 0, so both sides
      // get sample 3.
      right_[i] = interleaved[i * channels_ + channels_ - 1];
    }
    // Zero bytes is a normal answer: LAME holds samples back until it can complete a frame, and
    // their bytes come with a later call or with `finish`.
    int bytes =
        api_->encode_float(lame_, left_.data(), right_.data(), int(n), scratch_.data(), int(scratch_.size()));
    if (bytes < 0) throw Error("MP3 encoding failed (LAME error " + std::to_string(bytes) + ")");
    out.append(reinterpret_cast<const char*>(scratch_.data()), std::size_t(bytes));
    interleaved += n * channels_;
    frames -= n;
  }
}

// Draws out the samples LAME still holds, so it belongs after the last `encode`.
void Mp3Encoder::finish(std::string& out) {
  int bytes = api_->flush(lame_, scratch_.data(), int(scratch_.size()));
  if (bytes > 0) out.append(reinterpret_cast<const char*>(scratch_.data()), std::size_t(bytes));
}

std::string Mp3Encoder::info_frame() {
  if (api_->lametag == nullptr) return {};
  std::size_t size = api_->lametag(lame_, scratch_.data(), scratch_.size());
  // A size above the buffer's is the space LAME would have needed; it has copied nothing then.
  if (size == 0 || size > scratch_.size()) return {};
  return std::string(reinterpret_cast<const char*>(scratch_.data()), size);
}

std::string encode_mp3(std::span<const float> samples, uint32_t channels, uint32_t sample_rate, uint32_t kbps,
                       const Mp3Tags& tags) {
  // Tested here as well as in the constructor, so a refused channel count doesn't first set off
  // the search for the library.
  if (channels > 2) throw Error("MP3 is mono or stereo only");
  Mp3Encoder encoder(load_lame(), channels, sample_rate, kbps, tags);
  std::size_t frames = samples.size() / (channels == 0 ? 1 : channels);
  std::string out;
  out.reserve(frames / 4 + 8192);
  encoder.encode(samples.data(), frames, out);
  encoder.finish(out);
  std::string info = encoder.info_frame();
  uint64_t at =
      id3v2_length({reinterpret_cast<const uint8_t*>(out.data()), std::min<std::size_t>(out.size(), 10)});
  // The replacement has the same length as what it covers, so no later byte moves. A stream too
  // short to hold it stays as it is.
  if (!info.empty() && at + info.size() <= out.size()) out.replace(at, info.size(), info);
  return out;
}

uint64_t id3v2_length(std::span<const uint8_t> head) {
  if (head.size() < 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
  // The size is stored with seven bits to a byte: 00 00 02 01 means 2 × 128 + 1 = 257, which makes
  // a tag of 267 bytes.
  uint64_t size = (uint64_t(head[6] & 0x7F) << 21) | (uint64_t(head[7] & 0x7F) << 14) |
                  (uint64_t(head[8] & 0x7F) << 7) | uint64_t(head[9] & 0x7F);
  bool footer = (head[5] & 0x10) != 0;
  // The stored size leaves out the ten-byte header and, where the flag announces one, the ten-byte
  // footer.
  return 10 + size + (footer ? 10 : 0);
}

}  // namespace vellora
