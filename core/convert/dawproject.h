#pragma once
// DAWproject archives: a zip holding "project.xml", "metadata.xml" and, optionally, the
// media. The writer writes a fixed subset of the published format; the reader reads the
// subset that maps onto the conversion model and ignores the rest.

#include <filesystem>
#include <string>
#include <vector>

#include "core/convert/model.h"

namespace vellora {

// "project.xml" as the writer builds it, and the media it decided to put in the archive.
struct DawprojectDocument {
  std::string xml;
  // Entry name and media path, in ascending order of entry name.
  std::vector<std::pair<std::string, std::string>> media;
  // Notes for the user on what the archive doesn't hold as the model had it.
  std::vector<std::string> notes;
};

// Builds "project.xml". With `embed_audio`, media files that probe as audio get an entry
// under "audio/"; others stay external references, each with a note.
DawprojectDocument build_dawproject_xml(const ConvertedProject& project, bool embed_audio);

// "metadata.xml": the project's name as its title.
std::string build_dawproject_metadata(const ConvertedProject& project);

// Writes the archive to `output`, replacing a file there. Returns the notes of
// `build_dawproject_xml`. Fails with "creating <output>", the archive writer's errors,
// or a media file's read error while it is copied.
std::vector<std::string> write_dawproject(const ConvertedProject& project,
                                          const std::filesystem::path& output, bool embed_audio);

// Nine decimals, trailing zeros and point removed, "-0" as "0"; the infinities as "inf"
// and "-inf".
std::string format_dawproject_number(double value);

// The same form for the attributes the format types as schema doubles (clip and marker
// times, media durations), whose infinities are spelled "INF" and "-INF".
std::string format_dawproject_double(double value);

// Reads an archive into the model; audio stored in it is extracted into `media_folder`, and
// each file it makes there is added to `extracted` (when given), also when it then fails.
// Fails with "opening <source>", "not a DAWproject file (zip)", "project.xml is missing",
// the archive reader's errors, or the XML tree's.
ConvertedProject read_dawproject(const std::filesystem::path& source,
                                 const std::filesystem::path& media_folder,
                                 std::vector<std::filesystem::path>* extracted = nullptr);

}  // namespace vellora
