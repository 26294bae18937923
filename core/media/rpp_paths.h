#pragma once
// Keeping a REAPER project's FILE lines pointing at its media after the project file or its
// whole folder moved. Both rewrites replace the file through the journal, so they are undone
// with the rest of the run.

#include <filesystem>
#include <string>

#include "core/journal/batch.h"

namespace vellora {

// The whole project file as UTF-8 text. Throws Error "reading {path}" with the system's reason
// (or the text not being UTF-8) as its cause.
std::string read_rpp_text(const std::filesystem::path& path);

// After a session file moved out of `old_folder` to `session`: every relative FILE path is made
// absolute against the folder it was written for. Replaces the file through the batch only when
// a line changed. Throws the read or replace error.
void absolutize_rpp_media_paths(JournalBatch& batch, const std::filesystem::path& session,
                                const std::filesystem::path& old_folder);

// After a whole folder moved from `old_folder` to `new_folder`: in every REAPER project up to
// three levels inside it, absolute FILE paths into the old folder are pointed into the new one,
// relative to the project's folder where they lie inside it. Relative paths moved with the
// folder and stay. Stops at the first project that can't be read or replaced.
void rewrite_rpp_media_paths(JournalBatch& batch, const std::filesystem::path& new_folder,
                             const std::filesystem::path& old_folder);

}  // namespace vellora
