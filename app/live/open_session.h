#pragma once
// Opening a catalogued session: handed to a DAW that Vellora is talking to when it has one
// running, else to the desktop's default application for the file.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/connect/bridge.h"

namespace vellora {

struct AppState;

// The sentences `open_session` answers with.
inline constexpr const char* kOpenedInProTools = "Opened in Pro Tools";
// Pro Tools took the request but didn't answer in time; it may still open the session.
inline constexpr const char* kOpeningInProTools = "Opening in Pro Tools\u2026";
inline constexpr const char* kOpenedInReaper = "Opened in REAPER";
// REAPER took the command but has not answered yet (a save prompt is showing, or a render
// runs): it opens the session when it is free, so the desktop must not open it a second time.
inline constexpr const char* kOpeningInReaper = "Opening in REAPER\u2026";
inline constexpr const char* kOpening = "Opening\u2026";
inline constexpr const char* kSessionGone = "That session no longer exists on disk";

// `reaper_open_project`: asks REAPER through its bridge to open `path` ("noprompt:" in front
// skips REAPER's save prompt). Blocks for up to `wait`; the bridge's answer or its error.
BridgeResult reaper_open_project(const std::filesystem::path& bridge_dir, const std::string& path,
                                 std::chrono::seconds wait);

// How a request to a running REAPER to open a project ended.
enum class ReaperOpen {
  opened,       // the bridge reports that very file open now
  taken,        // REAPER took the request and hasn't answered: it may still open it
  refused,      // REAPER answered, closed, or its bridge can't confirm: `message` says which
  unavailable,  // no REAPER with its bridge to ask; the desktop's opener may take the file
};

struct ReaperOpenOutcome {
  ReaperOpen how = ReaperOpen::unavailable;
  std::string message;
};

// Asks a connected REAPER to open `path` and says what its bridge reported back.
ReaperOpenOutcome open_in_running_reaper(AppState& state, const std::string& path,
                                         std::chrono::milliseconds wait);

inline constexpr const char* kNotASession = "isn't a session of a DAW that Vellora knows, so it isn't opened";

// `open_session`: opens `path`, a session file or bundle of a DAW of the table, and answers a
// short text for the user. Fails when the file is gone or is not such a session, and when
// nothing could open it (the opener's own reason goes to the log).
std::string open_session(AppState& state, const std::string& path);

// The desktop's default application for `path` (open_with_default_app): when nothing takes it
// the sentence for the user is thrown and the opener's own reason goes to the log.
void open_in_default_app(const std::string& path);

}  // namespace vellora
