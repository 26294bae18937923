#pragma once
// Projects saved as zip archives: DaVinci Resolve (".drp"), whose members are scanned
// for media paths, and Studio Pro (".song"), whose XML members name their media as
// file URLs. Members are read one at a time, within the archive bounds of ZipReadLimits.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/parse/summary.h"

namespace vellora {

// A Resolve project's media: every absolute or drive path found in any member.
// Fails only when the archive can't be read. The summary is not yet finished.
ParsedSession parse_resolve_project(const std::filesystem::path& archive);

// A Studio Pro song: tracks counted in its song.xml member, media from the file URLs
// and relative audio names in its XML members. Fails only when the archive can't be
// read; a member whose XML breaks keeps what was read before the break. Finished.
ParsedSession parse_studio_pro_song(const std::filesystem::path& archive,
                                    const std::filesystem::path& session_folder);

// `text` with every "%" and two hex digits replaced by that byte, read as UTF-8
// (invalid sequences become U+FFFD); other "%" signs stay.
std::string percent_decode(std::string_view text);

}  // namespace vellora
