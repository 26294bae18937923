#pragma once
// The REAPER project reader: track, tempo, sample rate, media, plug-in and marker
// facts of an RPP text, taken line by line in one pass.

#include <filesystem>
#include <string_view>

#include "core/parse/summary.h"

namespace vellora {

// The finished summary of a REAPER project's text (valid UTF-8). Never fails: values
// that don't read are left out.
ParsedSession parse_reaper_project(std::string_view text, const std::filesystem::path& session_folder);

}  // namespace vellora
