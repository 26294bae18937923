#pragma once
// The media paths of an Ableton Live set alone, without the rest of its summary: what the
// media index keeps of a set.

#include <cstddef>
#include <string>
#include <vector>

#include "core/parse/xml_sessions.h"

namespace vellora {

// The paths of the audio and video files the set at `path` refers to, as the set's summary
// lists its media (`parse_session_file(Daw::ableton, path).media`): relative ones joined onto
// the set's folder, in byte order, each once. Whether the files exist is not looked up. Throws
// what reading the set's summary throws for the same file.
std::vector<std::string> live_set_media_paths(const std::string& path,
                                              std::size_t max_bytes = kMaxLiveSetBytes);

}  // namespace vellora
