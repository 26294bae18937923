/*
 * Takes session texts, given or read first by classify_session_media, and turns the paths on their
 * FILE lines into one classified list with totals. Each path is resolved against the folder of the
 * session that names it, then reduced to a path key; the key drops repeats and is what the project
 * folder, the other sessions' use and the unreadable folders are compared by. Whether a file may
 * be moved is judged on its path and, when it exists, once more on the place its links lead to.
 */
#include "core/media/report.h"

#include <sys/stat.h>

#include <array>
#include <map>
#include <unordered_set>

#include "core/base/error.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/formats/rpp.h"
#include "core/media/rpp_paths.h"
#include "core/parse/summary.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Entries must be lower case: is_movable lowers each path component before the exact comparison,
// so an entry with a capital would never match.
constexpr std::array<std::string_view, 23> kSampleLibraryWords = {"vst",
                                                                  "vst3",
                                                                  "kits",
                                                                  "loops",
                                                                  "splice",
                                                                  "sounds",
                                                                  "samples",
                                                                  "kontakt",
                                                                  "library",
                                                                  "presets",
                                                                  "plugins",
                                                                  "spitfire",
                                                                  "plug-ins",
                                                                  "one shots",
                                                                  "drum kits",
                                                                  "libraries",
                                                                  "components",
                                                                  "sample packs",
                                                                  "applications",
                                                                  "program files",
                                                                  "sample library",
                                                                  "impulse responses",
                                                                  "native instruments"};

// Compares paths as given, so both sides must be in the same form; is_movable passes a path key.
bool under_any(const fs::path& key, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (lies_inside(key, fs::path(folder))) return true;
  }
  return false;
}

// Whether a file may be moved: it lies below a root, not inside a sample library or plug-in
// folder there, and not in a folder of a session whose media couldn't be listed.
bool is_movable(const fs::path& resolved, const MediaUsage& usage, const std::vector<std::string>& roots) {
  // Judged on the normal form: /Root/Song/../../Downloads/x.wav lies outside /Root.
  fs::path normal = normalize_path_lexically(resolved);
  // The first root in list order that holds the file decides. With /Music ahead of /Music/Samples,
  // "samples" is tested as a component and /Music/Samples/a.wav stays put.
  const std::string* root = nullptr;
  for (const auto& candidate : roots) {
    if (lies_inside(normal, fs::path(candidate))) {
      root = &candidate;
      break;
    }
  }
  if (!root) return false;
  size_t skip = component_count(fs::path(*root));
  size_t i = 0;
  for (const auto& part : normal) {
    // The root's own components are skipped, so a root that itself sits in a folder named
    // "Library" doesn't block everything below it. The file's own name is tested like the folders
    // above it.
    if (part.empty() || i++ < skip) continue;
    if (is_sample_library_word(to_lower(path_text(part)))) return false;
  }
  return !under_any(fs::path(path_key(resolved)), usage.unreadable);
}

// The roots as the disk resolves them, made once per report: a file reached through a link
// lies where the link leads, which may be no root at all.
class RealRoots {
 public:
  // Keeps a reference, so the list of roots must outlive this object. Nothing is resolved until
  // get() is first called, which happens only once an existing file has passed the check on its
  // plain path.
  explicit RealRoots(const std::vector<std::string>& roots) : roots_(roots) {}
  const std::vector<std::string>& get() {
    if (!made_) {
      // A flag rather than a test for an empty list: when no root resolves, the list stays empty
      // and the disk isn't asked again for every file.
      made_ = true;
      for (const auto& root : roots_) {
        std::error_code ec;
        fs::path real = fs::canonical(fs::path(root), ec);
        // A root that can't be resolved, such as one on a drive that isn't mounted, is left out,
        // so it makes no file movable.
        if (!ec) real_.push_back(real.native());
      }
    }
    return real_;
  }

 private:
  const std::vector<std::string>& roots_;
  std::vector<std::string> real_;
  bool made_ = false;
};

// Movable both where the session's path says the file lies and where it really lies.
bool is_movable_on_disk(const fs::path& resolved, const MediaUsage& usage,
                        const std::vector<std::string>& roots, RealRoots& real_roots) {
  // The check on the path alone comes first because it spares resolving links for files already
  // ruled out. A link /Root/Song/x.wav leading to /Other/x.wav passes here and fails below, unless
  // /Other lies in a root too.
  if (!is_movable(resolved, usage, roots)) return false;
  std::error_code ec;
  fs::path real = fs::canonical(resolved, ec);
  if (ec) return false;
  return is_movable(real, usage, real_roots.get());
}

}  // namespace

bool is_sample_library_word(std::string_view lower) {
  for (auto word : kSampleLibraryWords) {
    if (lower == word) return true;
  }
  // The leading space makes this a match on the last word: "drum samples" counts, "mysamples"
  // doesn't. The argument must already be lower case.
  return lower.size() >= 8 && (lower.ends_with(" samples") || lower.ends_with(" library"));
}

std::string rpp_media_dir(std::string_view text) {
  RppLines lines(text);
  while (auto line = lines.next()) {
    std::string_view rest = rpp_trim_start(*line);
    if (rest.size() < 11 || !rest.starts_with("RECORD_PATH")) continue;
    std::vector<std::string> tokens = split_rpp_line(rest);
    // A refused line doesn't end the search; a later RECORD_PATH may still give the folder.
    if (tokens.size() < 2 || tokens[1].empty() || tokens[1].front() == '/') continue;
    if (is_foreign_absolute_path(tokens[1])) continue;
    // Gathering writes into this folder: one that climbs out of the project, or names the
    // project folder itself, is no media folder.
    fs::path normal = normalize_path_lexically(fs::path(tokens[1]));
    // "../Shared" still begins with ".." once normalised and is refused, while "Audio/../Takes"
    // becomes "Takes" and passes. The value is returned as written, not in its normal form.
    if (normal.empty() || *normal.begin() == "..") continue;
    return tokens[1];
  }
  return "Media";
}

MediaReport classify_session_media(const std::vector<fs::path>& sessions, const MediaUsage& usage,
                                   const std::vector<std::string>& roots,
                                   const std::optional<fs::path>& project) {
  if (sessions.empty()) throw Error("No session given");
  std::vector<SessionText> texts;
  texts.reserve(sessions.size());
  // Every text is read before any is classified, so one unreadable session fails the whole report.
  for (const auto& session : sessions) texts.emplace_back(session, read_rpp_text(session));
  return classify_session_texts(texts, usage, roots, project);
}

MediaReport classify_session_texts(const std::vector<SessionText>& sessions, const MediaUsage& usage,
                                   const std::vector<std::string>& roots,
                                   const std::optional<fs::path>& project_folder) {
  if (sessions.empty()) throw Error("No session given");
  MediaReport report;
  fs::path project = project_folder ? *project_folder : session_folder(sessions.front().first.native());
  fs::path project_key = fs::path(path_key(project));
  report.project_dir = path_text(project);
  report.media_dir = rpp_media_dir(sessions.front().second);

  // Filled for all sessions before any file is looked at: a file that the first version shares
  // only with the second must not count as shared.
  std::unordered_set<std::string> own;
  for (const auto& [session, text] : sessions) {
    report.sessions.push_back(path_text(session));
    own.insert(path_key(session));
  }

  // Ordered by key as paths, component by component, which also removes repeats.
  std::map<fs::path, MediaFile> found;
  RealRoots real_roots(roots);
  for (const auto& [session, text] : sessions) {
    fs::path folder = session_folder(session.native());
    for (auto& written : rpp_file_paths(text)) {
      fs::path resolved = resolve_media_path(folder, written);
      std::string key = path_key(resolved);
      fs::path key_path(key);
      // The first mention wins, across sessions in the order given, and later ones cost no further
      // disk access.
      if (found.contains(key_path)) continue;
      MediaFile file;
      file.written = std::move(written);
      file.resolved = path_text(resolved);
      struct stat st {};
      file.exists = ::stat(resolved.c_str(), &st) == 0;
      file.size = file.exists ? static_cast<uint64_t>(st.st_size) : 0;
      file.inside = lies_inside(key_path, project_key);
      // The index lists a file's users as positions in usage.sessions. They are compared by key,
      // so a version in this report isn't listed as another user just because its path is spelled
      // differently.
      if (auto users = usage.users.find(key); users != usage.users.end()) {
        for (uint32_t at : users->second) {
          const std::string& user = usage.sessions.at(at);
          if (!own.contains(path_key(fs::path(user)))) file.shared_with.push_back(user);
        }
      }
      // A missing file can't be resolved on disk and would always come out as not movable, so it
      // is judged by its path alone.
      file.movable = file.exists ? is_movable_on_disk(resolved, usage, roots, real_roots)
                                 : is_movable(resolved, usage, roots);
      file.resolved_path = std::move(resolved);
      found.emplace(std::move(key_path), std::move(file));
    }
  }

  // The totals are taken after repeats are gone. Shared is tested before movable, so a shared file
  // in a sample library adds to `shared` and not to `protected_`. Three outside files, one shared,
  // one unshared in a library and one free to move, give outside 3, shared 1 and protected_ 1. A
  // present file inside the project adds to no total.
  for (auto& [key, file] : found) {
    if (!file.exists) {
      ++report.missing;
    } else if (!file.inside) {
      ++report.outside;
      report.outside_bytes += file.size;
      if (!file.shared_with.empty()) {
        ++report.shared;
      } else if (!file.movable) {
        ++report.protected_;
      }
    }
    report.files.push_back(std::move(file));
  }
  return report;
}

}  // namespace vellora
