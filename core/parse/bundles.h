#pragma once
// Logic Pro and GarageBand bundles: the summary comes from the first alternative's
// metadata property list, and the media from the files it names (or, when it names
// none, from the names found in the project data).

#include <filesystem>

#include "core/parse/summary.h"

namespace vellora {

// Reads the bundle folder `bundle` into a summary (not yet finished). Never fails:
// unreadable parts leave their fields empty.
ParsedSession parse_logic_bundle(const std::filesystem::path& bundle);

}  // namespace vellora
