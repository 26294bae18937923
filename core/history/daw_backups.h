#pragma once
// The backups and autosaves that DAWs keep of a session by themselves, found where each
// DAW puts them and listed as history entries beside the system's own snapshots.

#include <filesystem>
#include <vector>

#include "core/history/history_snapshots.h"

namespace vellora {

// The DAW's own backups of the session file (for Logic Pro the bundle folder), newest
// first. Never fails: unreadable places contribute nothing.
std::vector<HistoryEntry> list_daw_backups(const std::filesystem::path& session);

}  // namespace vellora
