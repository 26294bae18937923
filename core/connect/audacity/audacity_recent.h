#pragma once
// Which project Audacity has open, from its audacity.cfg and the title of its window.

#include <filesystem>
#include <optional>
#include <string>

#include "core/connect/recent_sessions.h"

namespace vellora {

// The project Audacity has open, from the [RecentFiles] section of its audacity.cfg (stored
// oldest first: the highest number is the newest) and the title of its front window, which is
// the project's name, or "Audacity" for a project never saved. With a title, the newest entry
// of that name, sure when no other entry has the name; a title no entry has (an untitled
// project among them) gives none. Without a title, the newest entry, never sure: Audacity
// rewrites the file soon after it starts, whatever it has open.
OpenSessionGuess find_audacity_project(const std::filesystem::path& home,
                                       const std::optional<std::string>& window_title);

}  // namespace vellora
