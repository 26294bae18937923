#pragma once
// DAWproject archives: a zip holding "project.xml", "metadata.xml" and, optionally, the
// media. The writer writes a fixed subset of the published format; the reader reads the
// subset that maps onto the conversion model and ignores the rest.

#include <cstdint>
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

// How a read takes audio out of the archive.
struct MediaExtraction {
  // Names each file's temporary name while it is written (`temporary_name`); random when empty.
  std::string tag;
  // The most one read may take out, all entries together, as their headers declare them.
  uint64_t total_bytes = uint64_t{4} << 30;
};

// Reads an archive into the model; audio stored in it is extracted into `media_folder`, each
// file written under a temporary name and given its own name only when whole, and added to
// `extracted` (when given), also when the read then fails. An entry that
// inflates past the size its header declares, or that is damaged, costs its clips (with a
// note). Fails with "opening <source>", "not a DAWproject file (zip)", "project.xml is
// missing", the archive reader's errors, or the XML tree's; before anything is extracted, when
// the audio would pass `extraction.total_bytes` or the free space of the media folder's disk;
// and with "writing <file>" (or "creating <media folder>") over the system's error when the
// media folder can't be written.
ConvertedProject read_dawproject(const std::filesystem::path& source,
                                 const std::filesystem::path& media_folder,
                                 const MediaExtraction& extraction = {},
                                 std::vector<std::filesystem::path>* extracted = nullptr);

}  // namespace vellora
