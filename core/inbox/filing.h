#pragma once
// Filing inbox files into projects: each file moved or copied into the chosen project folder
// under a free name, all through one journal batch so the filing can be undone as one change.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sqlite.h"

namespace vellora {

// One file to file, and where: a folder relative to the project folder ("" for the folder
// itself).
struct FileRequest {
  std::string path;
  std::string project_id;
  std::string subfolder;
};

enum class InboxMode { move, copy };

// What a filing did: the batch to undo it (none when nothing was changed), the new paths of
// the filed files and one line per file that was not filed, both in request order. A move whose
// original the Trash refused is filed as a copy: its new path is among the filed and its line
// says that both are kept and why.
struct InboxFileResult {
  std::optional<std::string> batch_id;
  std::vector<std::string> filed;
  std::vector<std::string> errors;
};

nlohmann::ordered_json to_json(const InboxFileResult& result);

// Files every request through one batch labelled "File {n} from the inbox" whose pending file
// and backups go in `journal_folder`, records each filed file as "filed" in the inbox table,
// and commits the batch. A request that fails becomes the line "{file name}: {error}" and the
// others go on; a request naming a file already filed by this call is refused, and so is one
// whose path is not a file the inbox lists from `inbox_folders` (see is_inbox_file). Throws only
// when the batch cannot be committed.
InboxFileResult file_inbox_items(Connection& db, const std::vector<FileRequest>& requests, InboxMode mode,
                                 const std::filesystem::path& journal_folder,
                                 const std::vector<std::filesystem::path>& inbox_folders);

// True when `path` is where the inbox listing finds files: directly in one of `inbox_folders`
// (one whose own name starts with "." lists nothing) or in a direct subfolder of one that is a
// folder, not a link, and whose name does not start with "."; the path itself holds no "." or
// ".." step and names no link or folder, and it lies outside Vellora's data folder. A path where nothing is
// passes, so the move reports the missing file.
bool is_inbox_file(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& inbox_folders);

// The first name that nothing in `folder` has (no entry at all, not even a dangling link):
// the name itself, then "{stem} (2){extension}", "{stem} (3){extension}" ...
std::filesystem::path free_name_in(const std::filesystem::path& folder, const std::string& name);

}  // namespace vellora
