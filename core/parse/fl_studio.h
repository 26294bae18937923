#pragma once
// FL Studio projects (".flp"): a short header and a flat stream of tagged events.
// The reader walks the stream once, picking out tempo, tracks, sample files,
// plug-in names and markers, and steps over every other event by its length.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/parse/summary.h"

namespace vellora {

// The summary (not yet finished) of a project's bytes; relative sample paths are
// joined onto `session_folder`. Fails only with "not an FL Studio project" when the
// header is wrong; unknown, short or oddly sized events never lose the rest.
ParsedSession parse_fl_project(std::string_view bytes, const std::filesystem::path& session_folder);

// The text of a data event: UTF-16LE when at least half of its 16-bit units have a
// zero high byte, UTF-8 otherwise; trailing U+0000 characters removed.
std::string decode_fl_text(std::string_view bytes);

}  // namespace vellora
