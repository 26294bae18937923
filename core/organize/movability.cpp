/*
 * Runs three checks in turn: a walk of the folder on disk for nested projects, a catalogue query
 * for sessions that don't belong, and a lookup of media used from outside. The first to fail
 * throws with a message for the user, and nothing is changed either way.
 */
#include "core/organize/movability.h"

#include <algorithm>
#include <set>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/library/scan.h"
#include "core/records/folder_meta.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Starts with a space because it is appended to a finished sentence.
const char* const kInstead = " Make it a project where it is instead.";

// The walk starts with the folder's contents, so a project file belonging to `folder` itself is
// not looked for.
void refuse_nested_project(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    // is_directory follows links, so the link test is needed too: a linked folder's contents lie
    // elsewhere and aren't part of this one.
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (it->path().filename() == kMetaFolderName) {
      // Must come before the next increment, which would otherwise descend into the metadata
      // folder.
      it.disable_recursion_pending();
      continue;
    }
    std::error_code file_ec;
    if (fs::is_regular_file(project_json_path(it->path()), file_ec)) {
      throw Error(path_text(folder) + " holds another project (" + path_text(it->path()) + ")." + kInstead);
    }
  }
}

}  // namespace

void check_folder_movable(const OrganizeApplyContext& context, const std::vector<SessionRow>& sessions,
                          const fs::path& folder) {
  refuse_nested_project(folder);

  std::set<std::string> own;
  // Both sides of the comparison go through path_key, so a session is matched by key and not by
  // its raw spelling.
  for (const auto& row : sessions) own.insert(path_key(row.path));
  // Only the sessions below the folder are read, by the path index, rather than the whole
  // catalogue once per decision.
  auto [lower, upper] = path_range_below(folder.native());
  auto statement = context.db->prepare(
      "SELECT * FROM sessions WHERE path >= ?1 AND path < ?2 ORDER BY modified DESC, path");
  statement.bind_all(lower, upper);
  for (const auto& row : collect_session_rows(statement)) {
    if (!lies_inside(row.path, folder) || own.count(path_key(row.path))) continue;
    throw Error(path_text(folder) + " also holds " + row.name + ", which isn't part of this project." +
                kInstead);
  }

  std::string folder_key = path_key(folder);
  // media_users is ordered by key, so media below the folder form one run. For key "/m/song" that
  // takes in "/m/song/kick.wav" but not "/m/song2/kick.wav".
  auto [key_lower, key_upper] = path_range_below(folder_key);
  std::set<std::string> outside;
  auto last = context.media_users.lower_bound(key_upper);
  for (auto it = context.media_users.lower_bound(key_lower); it != last; ++it) {
    for (const auto& user : it->second) {
      // A user inside the folder moves along with its media, so only users elsewhere count.
      if (!lies_inside(path_key(user), folder_key)) outside.insert(user);
    }
  }
  if (!outside.empty()) {
    // The set is sorted, so the same session is named however the users were listed.
    fs::path first(*outside.begin());
    std::string name = first.has_filename() ? path_text(first.filename()) : path_text(first);
    throw Error(name + " uses media in this folder; moving it would break that session." + kInstead);
  }
}

}  // namespace vellora
