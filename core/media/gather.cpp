#include "core/media/gather.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/formats/rpp.h"
#include "core/journal/file_ops.h"
#include "core/journal/group.h"
#include "core/media/rpp_paths.h"
#include "core/parse/summary.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCompareBlock = 65536;

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool holds_every_quote(std::string_view text) {
  return text.find('"') != std::string_view::npos && text.find('\'') != std::string_view::npos &&
         text.find('`') != std::string_view::npos;
}

std::string media_name(const fs::path& resolved) {
  fs::path name = resolved.filename();
  if (name.empty() || name == "." || name == "..") return "media";
  return name.native();
}

// Reads until `block` is full or the file ends; -1 on a read error.
ssize_t fill(int fd, char* block, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, block + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// `path` relative to `folder` when it lies inside it by whole components.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& folder) {
  if (!lies_inside(path, folder)) return std::nullopt;
  return path.lexically_relative(folder);
}

// A free destination in the media folder for `name`, or the identical file already there.
struct Destination {
  fs::path path;
  bool reuse = false;
};

// `pending` holds the moves planned but not yet performed: destination -> source.
Destination choose_destination(const fs::path& source, const fs::path& media_folder, const std::string& name,
                               const std::unordered_set<std::string>& chosen,
                               const std::unordered_map<std::string, fs::path>& pending) {
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  fs::path candidate = media_folder / name;
  for (uint64_t n = 2;; ++n) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (same_file_content(source, candidate)) return {candidate, true};
    } else if (auto planned = pending.find(candidate.native()); planned != pending.end()) {
      if (same_file_content(source, planned->second)) return {candidate, true};
    } else if (!chosen.contains(candidate.native())) {
      return {candidate, false};
    }
    candidate = media_folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
}

}  // namespace

std::optional<GatherMode> gather_mode_from_text(std::string_view text) {
  if (text == "copy") return GatherMode::copy;
  if (text == "moveUnshared") return GatherMode::move_unshared;
  return std::nullopt;
}

std::vector<SessionText> read_sessions_for_gather(const std::vector<fs::path>& sessions) {
  std::vector<SessionText> out;
  out.reserve(sessions.size());
  for (const auto& session : sessions) {
    try {
      out.emplace_back(session, read_rpp_text(session));
    } catch (const Error& e) {
      // The reason without read_rpp_text's own "reading {path}": the message names the path.
      Error reason = e.chain().size() > 1 ? Error(e.chain()[1]) : e;
      throw Error(path_text(session) + " can't be read, so nothing was gathered", reason);
    }
  }
  return out;
}

bool same_file_content(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fa < 0) return false;
  int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  std::vector<char> block_a(kCompareBlock), block_b(kCompareBlock);
  bool same = false;
  for (;;) {
    ssize_t na = fill(fa, block_a.data(), kCompareBlock);
    ssize_t nb = fill(fb, block_b.data(), kCompareBlock);
    if (na < 0 || nb < 0 || na != nb) break;
    if (std::memcmp(block_a.data(), block_b.data(), static_cast<size_t>(na)) != 0) break;
    if (na == 0) {
      same = true;
      break;
    }
  }
  ::close(fa);
  ::close(fb);
  return same;
}

GatherCounts gather_rpp_media(const std::vector<fs::path>& sessions, const MediaUsage& usage,
                              const std::vector<std::string>& roots, bool move_allowed, JournalBatch& batch,
                              const std::optional<fs::path>& project_folder) {
  std::vector<SessionText> texts = read_sessions_for_gather(sessions);
  MediaReport report = classify_session_texts(texts, usage, roots, project_folder);
  fs::path project(report.project_dir);
  fs::path media_folder = project / report.media_dir;

  // A name with a line break would add lines to the project when written into a FILE line:
  // refused before anything is touched.
  for (const auto& file : report.files) {
    if (!file.exists || file.inside) continue;
    if (holds_line_break(media_name(file.resolved_path)) || holds_line_break(report.media_dir)) {
      throw Error(file.resolved +
                  " has a line break in its name, which a REAPER project can't hold. Rename it, "
                  "then gather again.");
    }
  }

  // The media folder and the folders on the way to it are entered without following links: a
  // link planted there would take the gathered files out of the project. The journal makes what
  // is missing.
  for (const auto& file : report.files) {
    if (!file.exists || file.inside) continue;
    check_folder_below(project, report.media_dir);
    break;
  }

  GatherCounts counts;
  std::unordered_set<std::string> chosen;
  std::unordered_map<std::string, std::string> rewrites;
  // The moves are recorded together with one flush, then performed; the first failure fails the
  // gathering, as a single move would.
  JournalGroup moves;
  std::unordered_map<std::string, fs::path> pending;
  for (const auto& file : report.files) {
    if (!file.exists || file.inside) continue;
    std::string name = media_name(file.resolved_path);
    if (holds_every_quote(report.media_dir + "/" + name)) {
      ++counts.skipped;
      continue;
    }
    Destination destination = choose_destination(file.resolved_path, media_folder, name, chosen, pending);
    chosen.insert(destination.path.native());
    if (destination.reuse) {
      ++counts.reused;
    } else if (move_allowed && file.shared_with.empty() && file.movable) {
      moves.move(file.resolved_path, destination.path);
      pending.emplace(destination.path.native(), file.resolved_path);
      ++counts.moved;
    } else {
      journal_copy(batch, file.resolved_path, destination.path);
      ++counts.copied;
    }
    auto below = relative_below(destination.path, project);
    rewrites[path_key(file.resolved_path)] = path_text(below ? *below : destination.path);
  }
  for (auto& failure : moves.run(batch)) {
    if (failure) throw *failure;
  }
  if (rewrites.empty()) return counts;

  JournalGroup replaces;
  for (const auto& [session, text] : texts) {
    fs::path folder = session_folder(session.native());
    RppRewrite rewrite =
        rewrite_rpp_file_lines(text, [&](std::string_view written) -> std::optional<std::string> {
          auto found = rewrites.find(path_key(resolve_media_path(folder, written)));
          if (found == rewrites.end()) return std::nullopt;
          fs::path target = project / found->second;
          auto below = relative_below(target, folder);
          return path_text(below ? *below : target);
        });
    if (rewrite.changed == 0) continue;
    replaces.replace_file(session, rewrite.text);
    ++counts.rewritten_sessions;
    counts.references_updated += static_cast<uint32_t>(rewrite.changed);
  }
  for (auto& failure : replaces.run(batch)) {
    if (failure) throw *failure;
  }
  return counts;
}

}  // namespace vellora
