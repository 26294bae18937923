#pragma once
// File-manager tags and comment of project folders, derived from the project
// record. On Linux they live in the extended attributes "user.xdg.tags"
// (comma-separated names) and "user.xdg.comment"; the tags the system set last
// time are remembered in "user.app.vellora.tags" (a JSON array) so the user's own
// tags survive and only ours are replaced.

#include <filesystem>
#include <string>
#include <vector>

#include "core/records/project_meta.h"

namespace vellora {

// Attribute names used on project folders.
inline constexpr const char* kTagsAttribute = "user.xdg.tags";
inline constexpr const char* kCommentAttribute = "user.xdg.comment";
inline constexpr const char* kOwnTagsAttribute = "user.app.vellora.tags";

// The tags the system sets for a project: "Vellora", client, kind (or category), status.
std::vector<std::string> project_tags(const ProjectMeta& meta);

// The one-line comment summing the project up, ending " · Vellora project".
std::string finder_comment(const ProjectMeta& meta);

// The folder's new tag list: the existing entries whose names are neither among
// the previous nor among the new project tags, then the project tags.
std::vector<std::string> merge_tags(const std::vector<std::string>& existing,
                                    const std::vector<std::string>& previous_project_tags,
                                    const std::vector<std::string>& project_tags);

// Sets the folder's tags and comment from the record. Reports nothing: a folder
// that cannot be labelled keeps what it had.
void apply_finder_metadata(const std::filesystem::path& folder, const ProjectMeta& meta);

}  // namespace vellora
