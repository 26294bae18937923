#pragma once
// File-manager tags and comment of project folders, derived from the project
// record. On Linux they live in the extended attributes "user.xdg.tags"
// (comma-separated names) and "user.xdg.comment"; the tags the system set last
// time are remembered in "user.app.vellora.tags" (a JSON array) so the user's own
// tags survive and only ours are replaced.

#include <filesystem>
#include <optional>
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

// A folder's three label attributes as they are (tags, comment, the system's own record of its
// tags); none where an attribute is absent.
struct FolderLabels {
  std::optional<std::string> tags;
  std::optional<std::string> comment;
  std::optional<std::string> own;
  bool operator==(const FolderLabels&) const = default;
};

// The folder's labels. Throws std::system_error when they can't be read.
FolderLabels read_folder_labels(const std::filesystem::path& folder);

// The labels apply_finder_metadata leaves on a folder that had `before`.
FolderLabels labels_for(const FolderLabels& before, const ProjectMeta& meta);

// Sets the folder's tags and comment from the record. Reports nothing: a folder
// that cannot be labelled keeps what it had.
void apply_finder_metadata(const std::filesystem::path& folder, const ProjectMeta& meta);

// Takes back a labelling that changed `before` into `after`: each attribute that still holds what
// the labelling wrote gets its old value back (absent again where it was absent). Tags changed
// since lose only the tags the labelling added, so the user's own stay; a comment changed since
// stays. Throws std::system_error when the folder's attributes can't be read or written.
void restore_folder_labels(const std::filesystem::path& folder, const FolderLabels& before,
                           const FolderLabels& after);

}  // namespace vellora
