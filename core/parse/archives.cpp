#include "core/parse/archives.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/base/text.h"
#include "core/formats/xml.h"
#include "core/formats/zip_reader.h"
#include "core/parse/string_scan.h"

namespace vellora {
namespace {

bool is_absolute_or_drive(std::string_view text) {
  return text.starts_with('/') || (text.size() >= 2 && text[1] == ':');
}

// Audio file names: a dot and one of the audio extensions at the end, in any case.
bool is_audio_name(std::string_view text) {
  static constexpr std::string_view kAudio[] = {"wav", "wave", "aif", "aiff", "aifc", "flac", "mp3",
                                                "m4a", "ogg",  "caf", "w64",  "rf64", "sd2",  "bwf"};
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = text.substr(dot + 1);
  for (auto candidate : kAudio)
    if (ext.size() == candidate.size() &&
        std::equal(ext.begin(), ext.end(), candidate.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; }))
      return true;
  return false;
}

// The media path a "url" attribute names: a file URL, or an audio name relative to the song.
std::optional<std::filesystem::path> studio_pro_media_path(const std::string& url,
                                                           const std::filesystem::path& session_folder) {
  std::filesystem::path candidate;
  if (url.starts_with("file:")) {
    if (!url.starts_with("file://")) return std::nullopt;
    std::string path = percent_decode(std::string_view(url).substr(7));
    if (path.size() >= 4 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
    if (path.starts_with("localhost")) path.erase(0, 9);
    candidate = path;
  } else {
    if (!is_audio_name(url)) return std::nullopt;
    candidate = session_folder / percent_decode(url);
  }
  if (!is_audio_name(path_text(candidate))) return std::nullopt;
  return candidate;
}

}  // namespace

ParsedSession parse_resolve_project(const std::filesystem::path& archive) {
  std::set<std::string> paths;
  for_each_zip_member(archive, ZipReadLimits{}, [&](const std::string&, std::string_view content) {
    for (auto& found : scan_bytes_for_paths(content, MediaKinds::audio_and_video))
      if (is_absolute_or_drive(found)) paths.insert(found);
  });
  ParsedSession session;
  session.time_unit = "seconds";
  session.media = resolve_found_paths(std::move(paths), {}, std::nullopt);
  return session;
}

ParsedSession parse_studio_pro_song(const std::filesystem::path& archive,
                                    const std::filesystem::path& session_folder) {
  ParsedSession session;
  session.time_unit = "seconds";
  uint32_t tracks = 0;
  for_each_zip_member(archive, ZipReadLimits{}, [&](const std::string& name, std::string_view content) {
    if (!to_lower(name).ends_with(".xml")) return;
    const bool song_document = name.size() >= 8 && name.ends_with("song.xml");
    XmlTokenizer tokenizer(content);
    try {
      for (XmlEvent event = tokenizer.next(); event.kind != XmlEventKind::Eof; event = tokenizer.next()) {
        if (event.kind != XmlEventKind::Start && event.kind != XmlEventKind::Empty) continue;
        XmlTag tag{event.name, event.attributes};
        if (tag.name == "MediaTrack" && song_document) ++tracks;
        if (auto url = xml_attribute(tag, "url"))
          if (auto path = studio_pro_media_path(*url, session_folder))
            session.media.push_back(media_ref_for(*path));
      }
    } catch (const Error&) {
      // Broken XML ends this member only; what came before it stays.
    }
  });
  if (tracks > 0) session.track_count = tracks;
  return finish_parsed_session(std::move(session));
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int high = -1;
    int low = -1;
    if (text[i] == '%' && i + 2 < text.size() && (high = hex_value(text[i + 1])) >= 0 &&
        (low = hex_value(text[i + 2])) >= 0) {
      bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return to_valid_utf8(bytes);
}

}  // namespace vellora
