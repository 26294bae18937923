// Bitwig Studio projects are read only for the media they name: the project file is
// scanned for audio names, which count only when found in one of the project's
// sample folders (absolute paths are kept as they are).

#include "core/base/text.h"
#include "core/parse/dispatch.h"
#include "core/parse/string_scan.h"

namespace vellora {

ParsedSession parse_bitwig_project(const std::filesystem::path& path) {
  std::string bytes = read_session_bytes(path_text(path), "opening ");
  std::filesystem::path folder = session_folder(path_text(path));
  std::vector<std::filesystem::path> search = {folder / "samples", folder / "recordings", folder / "bounce",
                                               folder / "audio", folder};
  ParsedSession session;
  session.time_unit = "seconds";
  session.media = resolve_found_paths(scan_bytes_for_paths(bytes, MediaKinds::audio), search, std::nullopt);
  return session;
}

}  // namespace vellora
