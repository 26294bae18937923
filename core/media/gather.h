#pragma once
// Gathering a REAPER session's outside media into the project's media folder: each outside
// file is copied (or, where allowed, moved; or an identical file already there is reused) under
// a free name, and the FILE lines of every session of the list are relinked. Every change goes
// through the caller's journal batch, so the whole gather is undone as one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal/batch.h"
#include "core/media/report.h"

namespace vellora {

// How outside media is brought in: always copied, or moved where no other session uses it
// and it may be moved.
enum class GatherMode { copy, move_unshared };

// "copy" or "moveUnshared"; none for any other text.
std::optional<GatherMode> gather_mode_from_text(std::string_view text);

// What one gather did.
struct GatherCounts {
  uint32_t copied = 0;
  uint32_t moved = 0;
  uint32_t reused = 0;  // an identical file already in the media folder was used
  uint32_t rewritten_sessions = 0;
  uint32_t references_updated = 0;  // FILE lines rewritten, over all sessions
  uint32_t skipped = 0;             // outside files whose new reference no quoting can hold
  bool operator==(const GatherCounts&) const = default;
};

// Every session's whole text, in order. Throws "{path} can't be read, so nothing was gathered"
// with the reason as its cause.
std::vector<SessionText> read_sessions_for_gather(const std::vector<std::filesystem::path>& sessions);

// True when both are regular files with the same bytes; false on any failure.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// Gathers the outside media of `sessions` (the first is the main one) as their report finds it
// (`usage`, `roots` and `project` as for classify_session_media). Operations done before an
// error stay recorded in `batch`, which the caller commits whatever happens.
GatherCounts gather_rpp_media(const std::vector<std::filesystem::path>& sessions, const MediaUsage& usage,
                              const std::vector<std::string>& roots, bool move_allowed, JournalBatch& batch,
                              const std::optional<std::filesystem::path>& project = std::nullopt);

}  // namespace vellora
