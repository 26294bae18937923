#pragma once
// Opening a catalogued session: handed to a DAW that Vellora is talking to when it has one
// running, else to the desktop's default application for the file.

#include <string>

namespace vellora {

struct AppState;

// The sentences `open_session` answers with.
inline constexpr const char* kOpenedInProTools = "Opened in Pro Tools";
inline constexpr const char* kOpening = "Opening\u2026";
inline constexpr const char* kSessionGone = "That session no longer exists on disk";

// `open_session`: opens `path` and answers a short text for the user. Fails when the file
// is gone, or when the desktop's opener cannot be started (with the system's text).
std::string open_session(AppState& state, const std::string& path);

}  // namespace vellora
