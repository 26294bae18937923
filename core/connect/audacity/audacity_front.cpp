/*
 * Works out which Audacity project an action would hit, and words the refusal when that isn't
 * certain. The process file system gives the project files that the user's Audacity processes hold
 * open; the front window's title then picks among them, and the outcome becomes either a go-ahead
 * or a sentence for the user. The three steps share no state: each takes the result of the one
 * before. Whatever can't be read is skipped, not thrown.
 */
#include "core/connect/audacity/audacity_front.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/base/text.h"

namespace vellora::audacity {
namespace fs = std::filesystem;

namespace {

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Gives an empty string when the file can't be opened, so a process that ends during the scan
// simply fails the name check.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Three paths a, b, c come out as "a, b and c"; two as "a and b".
std::string names(const std::vector<fs::path>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += i + 1 == paths.size() ? " and " : ", ";
    out += path_text(paths[i]);
  }
  return out;
}

}  // namespace

AudacityOpenFiles audacity_open_files(const fs::path& proc_root, uid_t uid) {
  AudacityOpenFiles open;
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = path_text(it->path().filename());
    if (!all_digits(pid)) continue;
    struct stat st {};
    // Only this user's processes: another user's Audacity has projects Vellora must not act on.
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (first_line(it->path() / "comm") != "audacity") continue;
    open.processes.push_back(static_cast<pid_t>(std::stol(pid)));
    // Has its own error code, so a descriptor folder that can't be listed ends the look at this
    // process only, not the whole scan.
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd->path(), link_ec);
      if (link_ec) continue;
      const std::string text = target.native();
      // A file replaced or removed while open is no project of this name any more.
      if (ends_with(text, " (deleted)")) continue;
      // The whole ending counts: "Song.aup3-wal" matches neither branch.
      if (ends_with(text, ".aup3unsaved")) {
        open.unsaved = true;
      } else if (ends_with(text, ".aup3") &&
                 std::find(open.projects.begin(), open.projects.end(), target) == open.projects.end()) {
        open.projects.push_back(target);
      }
    }
  }
  // Directory order is unspecified; sorting gives the same lists, and the same wording for the
  // user, each time.
  std::sort(open.processes.begin(), open.processes.end());
  std::sort(open.projects.begin(), open.projects.end());
  return open;
}

AudacityFront audacity_front(const AudacityOpenFiles& open, const std::optional<AudacityWindow>& window) {
  AudacityFront front;
  if (open.processes.empty()) return front;
  if (window && window->dialog) {
    front.kind = AudacityFront::Kind::dialog;
    front.title = window->title;
    return front;
  }
  if (!window) {
    // One saved project beside an unsaved one is already ambiguous without a title, so that pair
    // ends up as unsure.
    if (open.projects.size() == 1 && !open.unsaved) {
      front.kind = AudacityFront::Kind::project;
      front.path = open.projects.front();
    } else if (open.projects.empty() && open.unsaved) {
      front.kind = AudacityFront::Kind::unsaved;
    } else {
      front.kind = AudacityFront::Kind::unsure;
      front.candidates = open.projects;
    }
    return front;
  }
  front.title = window->title;
  for (const fs::path& project : open.projects) {
    // The stem drops folder and extension, so /a/Song.aup3 and /b/Song.aup3 both match the title
    // "Song" and leave the answer unsure.
    if (path_text(project.stem()) == window->title) front.candidates.push_back(project);
  }
  if (front.candidates.size() == 1) {
    front.kind = AudacityFront::Kind::project;
    front.path = front.candidates.front();
    front.candidates.clear();
  } else if (front.candidates.empty() && window->title == "Audacity" && open.unsaved) {
    // Audacity names the window of a project never saved after itself.
    front.kind = AudacityFront::Kind::unsaved;
  } else {
    // Here the candidates are either none or at least two, and the title stays set for the refusal
    // to quote.
    front.kind = AudacityFront::Kind::unsure;
  }
  return front;
}

std::optional<std::string> audacity_front_refusal(const AudacityFront& front, bool saving) {
  switch (front.kind) {
    case AudacityFront::Kind::project:
      return std::nullopt;
    case AudacityFront::Kind::none:
      return "Audacity isn't running.";
    case AudacityFront::Kind::dialog:
      return "Audacity is busy with a dialog (“" + front.title + "”). Close it in Audacity, then try again.";
    case AudacityFront::Kind::unsaved:
      if (saving) return "Save the project once in Audacity first.";
      return std::nullopt;
    case AudacityFront::Kind::unsure:
      break;
  }
  std::string out = "Vellora can't tell which project is in front in Audacity yet";
  // An empty title with several candidates means there was no window to read, so the sentence
  // doesn't speak of a shared name.
  if (front.candidates.size() > 1) {
    out += ": " + names(front.candidates) + (front.title.empty() ? " are open" : " are open under that name");
  } else if (!front.title.empty()) {
    out += ": its window says “" + front.title + "”";
  }
  return out + ".";
}

}  // namespace vellora::audacity
