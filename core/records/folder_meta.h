#pragma once
// The project metadata folder ".vellora": the record "project.json", the notes
// mirror "notes.json", and finding the project a path lies in.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records/project_meta.h"

namespace vellora {

inline constexpr const char* kMetaFolderName = ".vellora";
inline constexpr const char* kProjectFileName = "project.json";
inline constexpr const char* kNotesFileName = "notes.json";

// "<folder>/.vellora/project.json".
std::filesystem::path project_json_path(const std::filesystem::path& folder);
// "<folder>/.vellora/notes.json".
std::filesystem::path notes_json_path(const std::filesystem::path& folder);

// Holds the one in-process lock of a metadata file, so that read-modify-write
// sequences on the same "project.json" or "notes.json" never interleave.
std::unique_lock<std::mutex> lock_meta_file(const std::filesystem::path& file);

// Reads the folder's record: Error "reading <file>" or "parsing <file>" with the cause beneath.
ProjectMeta read_project_meta(const std::filesystem::path& folder);

// Writes the record in its pretty form with the atomic write (creating ".vellora"
// when missing), then labels the folder for the file manager. Errors of the folder
// creation or the write are returned unchanged; labelling never fails the call.
void write_project_meta(const std::filesystem::path& folder, const ProjectMeta& meta);

// Reads the record, lets `change` edit it and writes it back, all under the file's
// lock so two edits of one project cannot drop one another. Returns the new record.
ProjectMeta update_project_meta(const std::filesystem::path& folder,
                                const std::function<void(ProjectMeta&)>& change);

// The nearest folder holding ".vellora/project.json" as a regular file (links
// followed), starting with `path` itself and walking up without touching the disk
// for parents; none when there is none.
std::optional<std::filesystem::path> find_project_root(const std::filesystem::path& path);

// The nearest project with a record that reads, as folder and record.
std::optional<std::pair<std::filesystem::path, ProjectMeta>> find_owning_project(
    const std::filesystem::path& path);

// The path's components as text: repeated separators and inner "." dropped, a
// leading "." and every ".." kept, the root as "/", invalid UTF-8 as U+FFFD.
std::vector<std::string> path_components_as_text(const std::filesystem::path& path);

}  // namespace vellora
