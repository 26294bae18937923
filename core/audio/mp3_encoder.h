#pragma once
// MP3 encoding through LAME, which is loaded at run time and never linked, so every other
// delivery format works without it. The library is looked for once per process: the path in
// VELLORA_LAME, then libmp3lame.so.0 and libmp3lame.so in each registered folder and in
// /usr/local/lib, then the same names through the system's loader. The outcome, found or not,
// is kept until the process ends.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellora {

// Adds a folder to search for the library (start-up registers the resource folders). Folders
// added after the first load attempt are not searched.
void add_lame_search_dir(const std::filesystem::path& folder);

// The outcome of looking for the library: its handle, or the message saying it is missing.
struct LameLibrary {
  void* handle = nullptr;
  std::string failure;
};

// The candidates in search order, from the value of VELLORA_LAME (none when unset or not
// valid UTF-8) and the registered folders.
std::vector<std::string> lame_candidates(const std::optional<std::string>& env_path,
                                         const std::vector<std::filesystem::path>& folders);

// Opens the first candidate that loads; absolute paths that don't exist are skipped.
LameLibrary load_lame_from(const std::vector<std::string>& candidates);

// The process's library, loaded on the first call (thread-safe) and kept.
const LameLibrary& load_lame();

// What the Deliver dialog learns about MP3: whether the library is loaded and its version text.
struct Mp3Info {
  bool available = false;
  std::optional<std::string> version;  // get_lame_version(), invalid UTF-8 replaced
};
Mp3Info mp3_info(const LameLibrary& library);

// Tag texts of a delivered MP3 (UTF-8; empty texts are left out).
struct Mp3Tags {
  std::string title;
  std::string artist;
  std::string album;
};

// The constant bit rates (kbps) an MP3 can have at `sample_rate`; empty for a rate that is no
// MPEG sample rate.
std::span<const uint32_t> mp3_bit_rates(uint32_t sample_rate);

// Refuses a bit rate that an MP3 at `sample_rate` can't have: "An MP3 at R Hz can't be K kbps.
// Choose one of … kbps."
void check_mp3_bit_rate(uint32_t sample_rate, uint32_t kbps);

// One MP3 stream being encoded at a constant bit rate (joint stereo, or mono for one
// channel; quality 2) from interleaved float samples, streamed in order. Tags are ID3v2 with
// UTF-16 text. Errors: the loader's failure message, "MP3 is mono or stereo only", the bit
// rate refusal of check_mp3_bit_rate, "LAME couldn't start", "LAME rejected the settings (K kbps at R Hz)",
// "MP3 encoding failed (LAME error N)".
class Mp3Encoder {
 public:
  Mp3Encoder(const LameLibrary& library, uint32_t channels, uint32_t sample_rate, uint32_t kbps,
             const Mp3Tags& tags);
  ~Mp3Encoder();
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;

  // Appends the bytes that encoding `frames` more frames gives.
  void encode(const float* interleaved, std::size_t frames, std::string& out);
  // Appends the last bytes.
  void finish(std::string& out);
  // After `finish`: LAME's info frame (encoder delay, padding, length), which belongs in place
  // of the stream's first frame, right after the ID3v2 tag; empty when LAME gives none.
  std::string info_frame();

 private:
  struct Api;
  std::unique_ptr<Api> api_;
  void* lame_ = nullptr;
  uint32_t channels_;
  std::vector<float> left_, right_;
  std::vector<unsigned char> scratch_;
};

// A whole stream's bytes, from the process's library.
std::string encode_mp3(std::span<const float> samples, uint32_t channels, uint32_t sample_rate, uint32_t kbps,
                       const Mp3Tags& tags);

// The byte length of the ID3v2 tag that begins `head` (at least 10 bytes), 0 when none.
uint64_t id3v2_length(std::span<const uint8_t> head);

}  // namespace vellora
