#include "core/parse/archives.h"

#include <set>

#include "core/parse/string_scan.h"
#include "core/text.h"
#include "core/zip_reader.h"

namespace vellora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_absolute_or_drive(std::string_view text) {
  return text.starts_with('/') || (text.size() >= 2 && text[1] == ':');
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
