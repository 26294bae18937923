// Fuzzes the embedded-path scanner: media names and folders in raw bytes and UTF-16
// runs. On ASCII input the hand-written media-name and folder matchers must find
// exactly what the equivalent regular expressions find with PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/parse/string_scan.h"

namespace {

pcre2_code* compile(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error,
                                   &offset, nullptr);
  if (!code) __builtin_trap();
  return code;
}

std::vector<std::string_view> regex_matches(pcre2_code* code, std::string_view haystack) {
  std::vector<std::string_view> out;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  PCRE2_SIZE at = 0;
  while (at <= haystack.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(haystack.data()), haystack.size(), at, 0, match,
                         nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);
    out.push_back(haystack.substr(ov[0], ov[1] - ov[0]));
    at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  pcre2_match_data_free(match);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pcre2_code* audio =
      compile("(?i)[ -~]{1,400}?\\.(?:wav|wave|aif|aiff|aifc|flac|mp3|m4a|ogg|caf|w64|rf64|sd2|bwf)\\b");
  static pcre2_code* video = compile(
      "(?i)[ -~]{1,400}?\\.(?:wav|wave|aif|aiff|aifc|flac|mp3|m4a|ogg|caf|w64|rf64|sd2|bwf|"
      "mov|mp4|mxf|m4v|avi|braw|r3d|mts)\\b");
  static pcre2_code* folder = compile("(?:[A-Za-z]:[\\\\/]|/(?:Users|Volumes|home|media|mnt)/)[ -~]{1,300}");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Differential check on the input made ASCII (where the two engines' classes and word
  // boundaries agree).
  std::string ascii(bytes);
  for (char& c : ascii)
    if (static_cast<unsigned char>(c) >= 0x80) c = '\x01';
  using vellora::MediaKinds;
  if (vellora::string_scan_detail::media_name_matches(ascii, MediaKinds::audio) !=
      regex_matches(audio, ascii))
    __builtin_trap();
  if (vellora::string_scan_detail::media_name_matches(ascii, MediaKinds::audio_and_video) !=
      regex_matches(video, ascii))
    __builtin_trap();
  if (vellora::string_scan_detail::embedded_path_matches(ascii) != regex_matches(folder, ascii))
    __builtin_trap();

  for (auto kinds : {MediaKinds::audio, MediaKinds::audio_and_video})
    for (const auto& path : vellora::scan_bytes_for_paths(bytes, kinds))
      if (!vellora::is_valid_utf8(path) || path.empty()) __builtin_trap();
  if (!vellora::is_valid_utf8(vellora::extract_utf16_runs(bytes))) __builtin_trap();
  vellora::find_embedded_folders(bytes);
  return 0;
}
