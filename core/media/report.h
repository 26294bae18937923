#pragma once
// Where a REAPER session's media lies: every file its FILE lines (and those of its other
// versions) name, classified as present or missing, inside or outside the project folder,
// used by other sessions or not, and whether it may be moved. Reads only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media/media_index.h"

namespace vellora {

// One referenced media file.
struct MediaFile {
  std::string written;   // as the first FILE line naming it writes it
  std::string resolved;  // resolved against that line's session folder, not normalised
  std::filesystem::path resolved_path;
  bool exists = false;                   // the file system has metadata for it, links followed
  bool inside = false;                   // lies inside the project folder (by path key)
  uint64_t size = 0;                     // bytes; 0 when missing
  std::vector<std::string> shared_with;  // catalogued sessions outside the list that use it
  bool movable = false;                  // may be moved rather than copied
};

// The media of a list of sessions; the project folder is the catalogued project's folder when
// the sessions belong to one, else the first session's folder.
struct MediaReport {
  std::vector<std::string> sessions;
  std::string project_dir;
  std::string media_dir;         // the first session's relative RECORD_PATH, else "Media"
  std::vector<MediaFile> files;  // once each, by path key
  uint32_t outside = 0;          // present and outside the project folder
  uint64_t outside_bytes = 0;
  uint32_t missing = 0;
  uint32_t shared = 0;      // outside and used by another session
  uint32_t protected_ = 0;  // outside, unshared and not movable
};

// A session file and its whole text.
using SessionText = std::pair<std::filesystem::path, std::string>;

// The report of `sessions` (the first is the main one). `roots` are the catalogued roots'
// paths in the catalogue's order. `project` is the folder of the catalogued project the main
// session belongs to, when it belongs to one: files anywhere inside it (its own Media folder
// among them) are inside, and gathering brings the rest into its media folder. Throws "No
// session given", or "reading {path}" with the reason.
MediaReport classify_session_media(const std::vector<std::filesystem::path>& sessions,
                                   const MediaUsage& usage, const std::vector<std::string>& roots,
                                   const std::optional<std::filesystem::path>& project = std::nullopt);

// The same report from texts already read.
MediaReport classify_session_texts(const std::vector<SessionText>& sessions, const MediaUsage& usage,
                                   const std::vector<std::string>& roots,
                                   const std::optional<std::filesystem::path>& project = std::nullopt);

// The media folder name a project text asks for: the first RECORD_PATH whose value is a
// relative path that stays inside the project folder, else "Media".
std::string rpp_media_dir(std::string_view text);

// True when a path component names a sample library or plug-in folder.
bool is_sample_library_word(std::string_view component);

}  // namespace vellora
