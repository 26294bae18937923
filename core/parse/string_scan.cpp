#include "core/parse/string_scan.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/text.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Media names may reach at most this many characters back from the dot of their
// extension; embedded folder paths take at most this many after their prefix.
constexpr size_t kMaxNameChars = 400;
constexpr size_t kMaxFolderChars = 300;
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kMinUtf16Run = 5;

constexpr std::array<std::string_view, 14> kAudioExtensions = {
    "wav", "wave", "aif", "aiff", "aifc", "flac", "mp3", "m4a", "ogg", "caf", "w64", "rf64", "sd2", "bwf"};
constexpr std::array<std::string_view, 8> kVideoExtensions = {"mov", "mp4",  "mxf", "m4v",
                                                              "avi", "braw", "r3d", "mts"};
constexpr std::array<std::string_view, 9> kPathPrefixes = {
    "/Users/", "/Volumes/", "/home/", "/media/", "/mnt/", "/tmp/", "/private/", "/var/", "/opt/"};
constexpr std::array<std::string_view, 5> kFolderPrefixes = {"/Users/", "/Volumes/", "/home/", "/media/",
                                                             "/mnt/"};

bool is_ascii_alnum(uint8_t b) {
  return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}
bool is_ascii_letter(uint8_t b) {
  return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}
bool is_continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Byte length of the scanned character class at `p`: printable ASCII, or U+0080..U+00FF
// written as two-byte UTF-8. 0 when `p` starts no such character.
size_t class_char_at(const uint8_t* p, const uint8_t* end) {
  uint8_t b = *p;
  if (b >= 0x20 && b <= 0x7E) return 1;
  if ((b == 0xC2 || b == 0xC3) && p + 1 < end && is_continuation(p[1])) return 2;
  return 0;
}

// Byte length of the class character that ends just before `p`, not reaching before `begin`.
// The class is context-free (continuation bytes follow only C2/C3 here), so stepping back is exact.
size_t class_char_before(const uint8_t* begin, const uint8_t* p) {
  if (p <= begin) return 0;
  uint8_t b = p[-1];
  if (b >= 0x20 && b <= 0x7E) return 1;
  if (is_continuation(b) && p - 1 > begin && (p[-2] == 0xC2 || p[-2] == 0xC3)) return 2;
  return 0;
}

// Unicode word character (letters, marks, decimal digits, connector punctuation, joiners).
bool is_word_code_point(UChar32 c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<uint8_t>(c)) || c == '_';
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// True when a word character starts at `p`; invalid UTF-8 is no word character.
bool word_char_at(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return false;
  if (*p < 0x80) return is_ascii_alnum(*p) || *p == '_';
  int32_t i = 0;
  int32_t length = static_cast<int32_t>(std::min<ptrdiff_t>(end - p, 4));
  UChar32 c;
  U8_NEXT(p, i, length, c);
  return c >= 0 && is_word_code_point(c);
}

// Length of the listed extension that follows the dot at `dot` and ends on a word
// boundary, or 0. Since an extension must end where the word ends, it is the whole
// run of letters and digits after the dot.
size_t extension_after(const uint8_t* dot, const uint8_t* end, MediaKinds kinds) {
  char ext[4];
  size_t n = 0;
  const uint8_t* q = dot + 1;
  while (q < end && is_ascii_alnum(*q)) {
    if (n == sizeof ext) return 0;
    ext[n++] = static_cast<char>(*q | (is_ascii_letter(*q) ? 0x20 : 0));
    ++q;
  }
  if (n < 3 || word_char_at(q, end)) return 0;
  std::string_view found(ext, n);
  for (auto e : kAudioExtensions)
    if (e == found) return n;
  if (kinds == MediaKinds::audio_and_video)
    for (auto e : kVideoExtensions)
      if (e == found) return n;
  return 0;
}

// Calls `on_match` with every match, left to right without overlap, of a lazy
// "1 to 400 class characters, a dot and a listed extension, then a word boundary".
// Works from each dot backwards, so the cost is linear in the haystack.
template <typename F>
void for_each_media_name(std::string_view haystack, MediaKinds kinds, F&& on_match) {
  const auto* begin = reinterpret_cast<const uint8_t*>(haystack.data());
  const auto* end = begin + haystack.size();
  const uint8_t* pos = begin;  // end of the previous match
  const uint8_t* search = begin;
  while (search < end) {
    const auto* dot =
        static_cast<const uint8_t*>(std::memchr(search, '.', static_cast<size_t>(end - search)));
    if (!dot) return;
    search = dot + 1;
    size_t ext = extension_after(dot, end, kinds);
    if (ext == 0) continue;
    // The leftmost start reaches back over class characters, at most 400 of them.
    const uint8_t* start = dot;
    size_t chars = 0;
    while (chars < kMaxNameChars) {
      size_t step = class_char_before(pos, start);
      if (step == 0) break;
      start -= step;
      ++chars;
    }
    if (chars == 0) continue;
    const uint8_t* match_end = dot + 1 + ext;
    on_match(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(match_end - start)));
    pos = match_end;
    search = match_end;
  }
}

// Calls `on_match` with every match, left to right without overlap, of a drive or
// home/volume prefix followed greedily by 1 to 300 class characters.
template <typename F>
void for_each_embedded_path(std::string_view haystack, F&& on_match) {
  const auto* begin = reinterpret_cast<const uint8_t*>(haystack.data());
  const auto* end = begin + haystack.size();
  const uint8_t* pos = begin;
  for (const uint8_t* p = begin; p < end; ++p) {
    const uint8_t* start = nullptr;
    size_t prefix = 0;
    if (*p == ':') {
      if (p > pos && is_ascii_letter(p[-1]) && p + 1 < end && (p[1] == '\\' || p[1] == '/')) {
        start = p - 1;
        prefix = 3;
      }
    } else if (*p == '/') {
      std::string_view rest(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
      for (auto candidate : kFolderPrefixes)
        if (rest.starts_with(candidate)) {
          start = p;
          prefix = candidate.size();
          break;
        }
    }
    if (!start) continue;
    const uint8_t* q = start + prefix;
    size_t chars = 0;
    while (q < end && chars < kMaxFolderChars) {
      size_t step = class_char_at(q, end);
      if (step == 0) break;
      q += step;
      ++chars;
    }
    if (chars == 0) continue;
    on_match(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(q - start)));
    pos = q;
    p = q - 1;
  }
}

// UTF-16 runs as `extract_utf16_runs` gives them, keeping only runs that hold one of
// `needles` (a run without them can't match the caller's pattern; runs are separated
// by zero bytes, so dropping one changes no other match).
std::string utf16_runs(std::string_view bytes, std::u16string_view needles) {
  std::string out;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t parity = 0; parity < 2; ++parity) {
    size_t run_start = parity;
    size_t units = 0;
    bool wanted = needles.empty();
    auto flush = [&] {
      if (units >= kMinUtf16Run && wanted) {
        for (size_t k = 0; k < units; ++k) {
          size_t at = run_start + 2 * k;
          utf8_append(out, static_cast<char32_t>(data[at] | (data[at + 1] << 8)));
        }
        out.push_back('\0');
      }
      units = 0;
      wanted = needles.empty();
    };
    for (size_t at = parity; at + 1 < n; at += 2) {
      uint16_t unit = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
      if (unit >= 0x0020 && unit <= 0xD7FF) {
        if (units == 0) run_start = at;
        ++units;
        if (!wanted && needles.find(static_cast<char16_t>(unit)) != std::u16string_view::npos) wanted = true;
      } else if (units) {
        flush();
      }
    }
    flush();
  }
  return out;
}

bool is_letter_or_number(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<uint8_t>(c));
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The path text a media-name match stands for, or nothing when it fails the file-name rule.
std::optional<std::string> path_from_match(std::string_view match) {
  std::string_view text = match;
  // Quotes and angle brackets delimit the path inside markup or lists.
  size_t cut = text.find_last_of("\"<>|");
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  size_t from = std::string_view::npos;
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (is_ascii_letter(static_cast<uint8_t>(text[i])) && text[i + 1] == ':' &&
        (text[i + 2] == '\\' || text[i + 2] == '/')) {
      from = i;
      break;
    }
  if (from == std::string_view::npos)
    for (auto prefix : kPathPrefixes) from = std::min(from, text.find(prefix));
  if (from != std::string_view::npos) text.remove_prefix(from);
  std::string path = trim(text);

  size_t slash = path.find_last_of("/\\");
  std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() > kMaxFileNameBytes) return std::nullopt;
  std::u32string stem = utf8_decode(name.substr(0, dot));
  if (std::none_of(stem.begin(), stem.end(), is_letter_or_number)) return std::nullopt;
  return path;
}

// Compares folder paths by their components, ignoring empty and "." steps.
std::string folder_key(const std::string& text) {
  std::string key = text.starts_with('/') ? "/" : "";
  size_t i = 0;
  while (i <= text.size()) {
    size_t slash = text.find('/', i);
    if (slash == std::string::npos) slash = text.size();
    std::string_view part(text.data() + i, slash - i);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key.push_back('/');
      key.append(part);
    }
    i = slash + 1;
  }
  return key;
}

bool is_drive_or_absolute(std::string_view text) {
  return text.starts_with('/') || (text.size() >= 2 && text[1] == ':');
}

}  // namespace

std::vector<std::string_view> string_scan_detail::media_name_matches(std::string_view haystack,
                                                                     MediaKinds kinds) {
  std::vector<std::string_view> out;
  for_each_media_name(haystack, kinds, [&](std::string_view match) { out.push_back(match); });
  return out;
}

std::vector<std::string_view> string_scan_detail::embedded_path_matches(std::string_view haystack) {
  std::vector<std::string_view> out;
  for_each_embedded_path(haystack, [&](std::string_view match) { out.push_back(match); });
  return out;
}

std::string decode_utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t units = bytes.size() / 2;
  auto unit_at = [&](size_t i) -> char32_t { return data[2 * i] | (data[2 * i + 1] << 8); };
  for (size_t i = 0; i < units; ++i) {
    char32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      char32_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8_append(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
  }
  return out;
}

std::string extract_utf16_runs(std::string_view bytes) {
  return utf16_runs(bytes, {});
}

std::set<std::string> scan_bytes_for_paths(std::string_view bytes, MediaKinds kinds) {
  std::set<std::string> found;
  auto add = [&](std::string_view match) {
    if (auto path = path_from_match(match)) found.insert(std::move(*path));
  };
  for_each_media_name(bytes, kinds, add);
  std::string runs = utf16_runs(bytes, u".");
  for_each_media_name(runs, kinds, add);
  return found;
}

std::vector<MediaRef> resolve_found_paths(std::set<std::string> found,
                                          const std::vector<fs::path>& search_folders,
                                          const std::optional<fs::path>& fallback) {
  std::vector<MediaRef> out;
  for (auto node = found.begin(); node != found.end();) {
    auto handle = found.extract(node++);
    const std::string& text = handle.value();
    if (is_drive_or_absolute(text)) {
      out.push_back(media_ref_for(fs::path(text)));
      continue;
    }
    std::string relative = text;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    size_t slash = text.find_last_of("/\\");
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    std::optional<fs::path> hit;
    for (const auto& folder : search_folders) {
      for (const auto* tail : {&relative, &name}) {
        fs::path candidate = folder / *tail;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
          hit = candidate;
          break;
        }
      }
      if (hit) break;
    }
    if (hit)
      out.push_back({path_text(*hit), true});
    else if (fallback)
      out.push_back({path_text(*fallback / name), false});
  }
  return out;
}

std::vector<fs::path> find_embedded_folders(std::string_view bytes) {
  std::vector<fs::path> folders;
  std::set<std::string> keys;
  auto consider = [&](std::string_view match) {
    std::string text = to_valid_utf8(match);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    std::error_code ec;
    if (!fs::is_directory(fs::path(text), ec)) return;
    if (keys.insert(folder_key(text)).second) folders.emplace_back(text);
  };
  for_each_embedded_path(bytes, consider);
  std::string runs = utf16_runs(bytes, u"/:");
  for_each_embedded_path(runs, consider);
  return folders;
}

}  // namespace vellora
