#pragma once
// Ableton Live sets (.als: gzip-compressed XML) read into the conversion model: the
// arrangement's tempo, locators, and audio, MIDI and group tracks with their clips.

#include <cstddef>
#include <filesystem>

#include "core/convert/model.h"
#include "core/formats/xml_tree.h"

namespace vellora {

// Reads the set at `path`; at most `max_bytes` of XML are decompressed. Fails with
// "opening <path>", kDamagedLiveSet ("decompressing the Live set" when it is
// too large), the XML tree's errors, or "Not a Live set".
ConvertedProject read_ableton_set(const std::filesystem::path& path, std::size_t max_bytes);

// The same over a document already decompressed and read; `folder` is the set's folder.
ConvertedProject read_ableton_document(const XmlElement& root, const std::filesystem::path& folder);

}  // namespace vellora
