#pragma once
// The file references of a Live set, as its walk meets them: the path a FileRef element names,
// from whichever form the set's version writes (Path, RelativePath, or the folders of older
// sets' RelativePathElement with the file's Name). Shared by the session reader and the reader
// of media paths alone, so both find the same references.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/audio_header.h"
#include "core/base/path_key.h"
#include "core/formats/xml.h"
#include "core/parse/numbers.h"

namespace vellora::live {

// A file reference as sets before Live 11 write it: no path values, but the folders
// from a base (`RelativePathElement`, an empty Dir meaning one folder up), which base
// (`RelativePathType`), the file's `Name`, and the folders from the root of the saving
// machine as a search hint (`PathHint`).
struct ElementFileRef {
  std::vector<std::string> dirs;
  std::vector<std::string> hint;
  std::optional<std::string> name;
  std::optional<uint32_t> base;

  // Bases Live counts from the set's own folder or its project; the others (the User
  // Library, packs, Live's own content) lie elsewhere on the saving machine.
  bool from_set_folder() const {
    if (!base) return true;
    return *base == 1 || *base == 3 || (*base == 0 && !dirs.empty());
  }

  // The path as written: relative to the set's folder, or absolute from the hint.
  std::optional<std::string> path() const {
    if (!name || name->empty()) return std::nullopt;
    std::string out;
    if (from_set_folder()) {
      for (const std::string& dir : dirs) {
        out += dir.empty() ? std::string_view("..") : std::string_view(dir);
        out += '/';
      }
    } else {
      if (hint.empty()) return std::nullopt;
      // A Windows hint starts with its drive ("C:"); a Mac one at the root.
      if (!is_foreign_absolute_path(hint.front())) out.push_back('/');
      for (const std::string& dir : hint) {
        out += dir;
        out += '/';
      }
    }
    return out + *name;
  }

  void clear() { *this = ElementFileRef{}; }
};

// Live lists presets, devices, folders and analysis files by the same kind of
// reference; only audio and video are the set's media.
inline bool is_media_file(std::string_view path) {
  std::string_view kind = file_kind(std::filesystem::path(path));
  return kind == "audio" || kind == "video";
}

inline std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// What the walk has read of the FileRef element it is in.
struct FileRefReader {
  std::optional<std::string> absolute_path, relative_path;
  ElementFileRef element_ref;

  // Reads a start tag that is part of a file reference and returns true; false for any other
  // tag (a Name outside a FileRef included), which the caller reads itself.
  bool start(const XmlTag& tag, const XmlElementStack& stack) {
    std::string_view name = tag.name;
    std::string_view parent = stack.parent();
    if (name == "Path") {
      if (stack.has_ancestor("FileRef")) absolute_path = non_empty(xml_value_attribute(tag));
    } else if (name == "RelativePath") {
      if (stack.has_ancestor("FileRef")) relative_path = non_empty(xml_value_attribute(tag));
    } else if (name == "RelativePathElement") {
      std::vector<std::string>* into = nullptr;
      if (parent == "RelativePath" && stack.above(1) == "FileRef") {
        into = &element_ref.dirs;
      } else if (parent == "PathHint" && stack.above(1) == "SearchHint" && stack.above(2) == "FileRef") {
        into = &element_ref.hint;
      }
      if (into) {
        if (auto dir = xml_attribute(tag, "Dir")) into->push_back(std::move(*dir));
      }
    } else if (name == "RelativePathType") {
      if (parent == "FileRef") {
        auto value = xml_value_attribute(tag);
        element_ref.base = value ? parse_u32(*value) : std::nullopt;
      }
    } else if (name == "Name" && parent == "FileRef") {
      element_ref.name = xml_value_attribute(tag);
    } else {
      return false;
    }
    return true;
  }

  // At the end of a FileRef element: the path it names as written, when that is an audio or
  // video file; then ready for the next reference.
  std::optional<std::string> end_file_ref() {
    std::optional<std::string> chosen = absolute_path ? absolute_path : relative_path;
    if (!chosen) chosen = element_ref.path();
    if (chosen && !is_media_file(*chosen)) chosen.reset();
    absolute_path.reset();
    relative_path.reset();
    element_ref.clear();
    return chosen;
  }
};

}  // namespace vellora::live
