// Cubase and Nuendo projects are read only for the media they name: the project
// file is scanned for audio names, which are looked for in the project's Audio and
// Edits folders, beside the project and in every folder the project itself names.

#include "core/base/text.h"
#include "core/parse/dispatch.h"
#include "core/parse/string_scan.h"

namespace vellora {

ParsedSession parse_cubase_project(const std::filesystem::path& path) {
  std::string bytes = read_session_bytes(path_text(path), "opening ");
  std::filesystem::path folder = session_folder(path_text(path));
  std::vector<std::filesystem::path> search = {folder / "Audio", folder / "Edits", folder};
  for (auto& embedded : find_embedded_folders(bytes)) search.push_back(std::move(embedded));

  ParsedSession session;
  session.time_unit = "seconds";
  session.media =
      resolve_found_paths(scan_bytes_for_paths(bytes, MediaKinds::audio), search, folder / "Audio");
  return session;
}

}  // namespace vellora
