#pragma once
// REAPER project text (.rpp) read into the conversion model.

#include <filesystem>
#include <string_view>

#include "core/convert/model.h"

namespace vellora {

// Reads a REAPER project's text; relative media paths are resolved against `folder`
// (the project file's folder). Never fails: what it doesn't understand keeps the
// model's defaults, is skipped, or becomes a conversion note.
ConvertedProject read_reaper_project(std::string_view text, const std::filesystem::path& folder);

}  // namespace vellora
