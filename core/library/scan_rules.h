#pragma once
// The rules a scan walks by: which folders it does not enter, which names are
// sessions, where a project record lies.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Lower-case names of folders a scan does not enter (media, backups, plug-ins,
// sample libraries), unless they hold a project.
extern const std::vector<std::string_view> kSkippedFolderNames;

// True when the folder's project record is a regular file (links followed).
bool has_project_record(const std::filesystem::path& folder);

// True when a scan does not enter `folder`: hidden folders, applications, the
// project backup folder, and the names of the skip table unless the folder is or
// holds a project, or is a media folder near the top of a library root.
bool is_skipped_folder(const std::filesystem::path& folder,
                       const std::vector<std::filesystem::path>& library_roots);

}  // namespace vellora
