#pragma once
// Finding media paths inside binary session files: the raw bytes and the UTF-16
// text hidden in them are scanned for names of audio (or video) files, which are
// then resolved against the folders where a DAW keeps its media.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/summary.h"

namespace vellora {

// Which file extensions count as media when scanning.
enum class MediaKinds { audio, audio_and_video };

// The UTF-16 little-endian text in `bytes` (units at even offsets, then at odd
// offsets) as UTF-8 runs of at least five characters, each followed by a zero byte.
std::string extract_utf16_runs(std::string_view bytes);

// UTF-16 little-endian `bytes` as UTF-8; unpaired surrogates become U+FFFD and an
// odd last byte is ignored.
std::string decode_utf16le(std::string_view bytes);

// The texts in `bytes` (raw, and as UTF-16 runs) that look like paths or names of
// media files, sorted byte-wise without duplicates. Never fails.
std::set<std::string> scan_bytes_for_paths(std::string_view bytes, MediaKinds kinds);

// Turns found path texts into media references: absolute and drive paths as they
// are; relative ones looked up in `search_folders` in order, else reported missing
// under `fallback`, else dropped. Entries come in the order of `found`.
std::vector<MediaRef> resolve_found_paths(std::set<std::string> found,
                                          const std::vector<std::filesystem::path>& search_folders,
                                          const std::optional<std::filesystem::path>& fallback);

// The existing folders whose absolute paths are written in `bytes`, in the order
// found, each once.
std::vector<std::filesystem::path> find_embedded_folders(std::string_view bytes);

namespace string_scan_detail {
// The raw matches of the media-name matcher in `haystack`, left to right (for tests
// that compare it with a regular-expression engine).
std::vector<std::string_view> media_name_matches(std::string_view haystack, MediaKinds kinds);
// The raw matches of the embedded-folder matcher in `haystack`, left to right.
std::vector<std::string_view> embedded_path_matches(std::string_view haystack);
}  // namespace string_scan_detail

// Cubase and Nuendo projects: media found by scanning the file. Fails only when the
// file can't be read.
ParsedSession parse_cubase_project(const std::filesystem::path& path);

// Bitwig Studio projects: media found by scanning the file. Fails only when the
// file can't be read.
ParsedSession parse_bitwig_project(const std::filesystem::path& path);

}  // namespace vellora
