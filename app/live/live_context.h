#pragma once
// The live context: which session the user is most likely working on right now, how sure the
// system is of it, its project, unit, version and recent notes, and what the assistant can do
// with it in the DAW. Chosen from a copy of the live state and the catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command.h"
#include "app/live/live_state.h"
#include "core/base/sqlite.h"
#include "core/catalog/sessions.h"
#include "core/library/notes.h"
#include "core/records/project_meta.h"

namespace vellora {

struct AppState;

// The project that owns the active session.
struct ActiveProject {
  std::string id;
  std::string name;
  std::string client;
  // The project folder.
  std::string path;
  std::string unit_label;
};

// The session the assistant shows, and how it was chosen.
struct ActiveSession {
  // "reaper-bridge", "protools-bridge", "connected", "running", "vellora-app", "guess", "recent".
  std::string source;
  bool confident = false;
  // The DAW key of the session file; empty when no DAW matches.
  std::string daw;
  // The path's last component.
  std::string name;
  std::string path;
  std::optional<uint32_t> version;
  // The catalogue's modification time; none when the session is not catalogued.
  std::optional<int64_t> modified;
  std::optional<ActiveProject> project;
  std::optional<Unit> unit;
  // Capability keys that drive the assistant's buttons.
  std::vector<std::string> capabilities;
};

// The answer of `live_context`: the live state's copies, the chosen session and its notes.
struct LiveContext {
  std::optional<BridgeStatus> reaper;
  std::optional<ProToolsState> protools;
  std::vector<LiveDaw> connected;
  std::vector<std::string> running;
  std::optional<ActiveSession> active;
  // Up to five, newest first, of the active session and its other versions in its folder.
  std::vector<Note> notes;
};

// How many notes the context carries.
inline constexpr int64_t kLiveContextNotes = 5;

// `build_live_context`: copies the live state under its lock once, then chooses. Never fails:
// a catalogue error only removes the candidate it concerned.
LiveContext build_live_context(AppState& state, Connection& db);
// The same on a copy of the live state already taken.
LiveContext build_live_context(const LiveState& live, Connection& db);

// The session open in the DAW `daw`, by its bridge, its connection or the catalogue.
std::optional<ActiveSession> live_context_for_daw(const LiveState& live, Connection& db,
                                                  std::string_view daw);
// The session the main window shows.
std::optional<ActiveSession> live_context_for_focus(const LiveState& live, Connection& db);
// The session at `path`, chosen by `source`, with its catalogue row when it has one.
ActiveSession describe_active_session(const std::string& path, std::string_view source,
                                      const std::optional<SessionRow>& row);

Json active_session_json(const ActiveSession& session);
Json live_context_json(const LiveContext& context);

}  // namespace vellora
