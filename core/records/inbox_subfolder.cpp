#include "core/records/inbox_subfolder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/base/fsutil.h"

namespace vellora {
namespace {

enum class Kind { audio, midi, picture, document, image, other };

template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Kind kind_of(const std::filesystem::path& file) {
  static constexpr std::array<std::string_view, 11> kAudio = {"wav", "aif", "mp3",  "m4a",  "ogg", "caf",
                                                              "bwf", "w64", "aiff", "flac", "rf64"};
  static constexpr std::array<std::string_view, 2> kMidi = {"mid", "midi"};
  static constexpr std::array<std::string_view, 5> kPicture = {"mov", "mp4", "mxf", "avi", "m4v"};
  static constexpr std::array<std::string_view, 8> kDocument = {"pdf", "doc",  "txt",  "rtf",
                                                                "csv", "docx", "xlsx", "pages"};
  static constexpr std::array<std::string_view, 7> kImage = {"png",  "jpg",  "psd", "tif",
                                                             "jpeg", "heic", "tiff"};
  auto extension = lowercase_extension(file);
  if (!extension) return Kind::other;
  if (in(kAudio, *extension)) return Kind::audio;
  if (in(kMidi, *extension)) return Kind::midi;
  if (in(kPicture, *extension)) return Kind::picture;
  if (in(kDocument, *extension)) return Kind::document;
  if (in(kImage, *extension)) return Kind::image;
  return Kind::other;
}

}  // namespace

std::string inbox_subfolder_for_kind(const std::filesystem::path& project_folder,
                                     const std::filesystem::path& file) {
  Kind kind = kind_of(file);
  std::error_code ec;
  if (std::filesystem::is_directory(project_folder / "03_Media", ec)) {
    switch (kind) {
      case Kind::audio:
        return "03_Media/Audio";
      case Kind::midi:
        return "03_Media/MIDI";
      case Kind::picture:
        return "03_Media/Picture";
      case Kind::document:
        return "00_Admin";
      case Kind::image:
        return "01_References";
      case Kind::other:
        return "03_Media";
    }
  }
  return kind == Kind::document || kind == Kind::image ? "References" : "Media";
}

}  // namespace vellora
