#pragma once
// Where a file of a given kind belongs inside a project: audio, MIDI and picture
// under the media folder, documents and images with the references.

#include <filesystem>
#include <string>

namespace vellora {

// The subfolder, relative to the project folder, for a file of this kind: with a
// "03_Media" folder in the project the numbered layout ("03_Media/Audio",
// "00_Admin", "01_References" ...), else "Media" or "References". Creates nothing.
std::string inbox_subfolder_for_kind(const std::filesystem::path& project_folder,
                                     const std::filesystem::path& file);

}  // namespace vellora
