#include "core/media/rpp_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <functional>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/formats/rpp.h"
#include "core/journal/file_ops.h"
#include "core/parse/dispatch.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Levels below a moved folder that are searched for projects.
constexpr int kProjectSearchLevels = 3;

void replace_when_changed(JournalBatch& batch, const fs::path& session, const RppRewrite& rewrite) {
  if (rewrite.changed > 0) journal_replace_file(batch, session, rewrite.text);
}

// Calls `visit` for every regular file up to `levels` below `folder`, links not followed, in the
// order the file system lists them; folders that can't be read are passed over.
void each_file_below(const fs::path& folder, int levels, const std::function<void(const fs::path&)>& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<fs::path> folders;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = folder / entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      try {
        visit(path);
      } catch (...) {
        ::closedir(dir);
        throw;
      }
    } else if (S_ISDIR(st.st_mode) && levels > 1) {
      folders.push_back(std::move(path));
    }
  }
  ::closedir(dir);
  for (const auto& sub : folders) each_file_below(sub, levels - 1, visit);
}

// `path` below `folder` as a relative path, when it lies inside it by whole components.
std::optional<fs::path> relative_inside(const fs::path& path, const fs::path& folder) {
  if (!lies_inside(path, folder)) return std::nullopt;
  auto p = path.begin();
  for (const auto& f : folder) {
    if (f.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

}  // namespace

std::string read_rpp_text(const fs::path& path) {
  std::string text = read_session_bytes(path.native(), "reading ");
  if (!is_valid_utf8(text))
    throw Error("reading " + path_text(path), Error("stream did not contain valid UTF-8"));
  return text;
}

void absolutize_rpp_media_paths(JournalBatch& batch, const fs::path& session, const fs::path& old_folder) {
  std::string text = read_rpp_text(session);
  RppRewrite rewrite =
      rewrite_rpp_file_lines(text, [&](std::string_view written) -> std::optional<std::string> {
        if (written.starts_with("/")) return std::nullopt;
        // A Windows drive or share names no place inside the old folder; joined onto it, it would
        // name a file that never existed.
        if (is_foreign_absolute_path(written)) return std::nullopt;
        return path_text(resolve_media_path(old_folder, written));
      });
  replace_when_changed(batch, session, rewrite);
}

void rewrite_rpp_media_paths(JournalBatch& batch, const fs::path& new_folder, const fs::path& old_folder) {
  std::string old_text = path_text(old_folder);
  auto rewrite_one = [&](const fs::path& session) {
    if (daw_for_file(session) != Daw::reaper) return;
    std::string text = read_rpp_text(session);
    fs::path session_folder = session.has_parent_path() ? session.parent_path() : new_folder;
    RppRewrite rewrite =
        rewrite_rpp_file_lines(text, [&](std::string_view written) -> std::optional<std::string> {
          if (written.empty() || !written.starts_with("/")) return std::nullopt;
          // Compared once ".." steps are applied: /Old/../Other/x.wav never lay in the old folder.
          auto rest = relative_inside(normalize_path_lexically(fs::path(written)), old_folder);
          if (!rest) return std::nullopt;
          fs::path target = rest->empty() ? new_folder : new_folder / *rest;
          if (auto below = relative_inside(target, session_folder); below && !below->empty())
            return path_text(*below);
          return path_text(target);
        });
    replace_when_changed(batch, session, rewrite);
  };
  each_file_below(new_folder, kProjectSearchLevels, rewrite_one);
}

}  // namespace vellora
