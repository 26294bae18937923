#include "core/media/session_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/formats/rpp.h"
#include "core/media/media_index.h"
#include "core/media/rpp_paths.h"
#include "core/parse/ableton_media.h"
#include "core/parse/dispatch.h"
#include "core/parse/summary.h"

namespace vellora::media_detail {

namespace fs = std::filesystem;

namespace {

std::optional<Daw> session_daw(const fs::path& session) {
  if (auto daw = daw_for_file(session)) return daw;
  return daw_for_bundle(session);
}

// The largest file read as a session, as the session readers cap it.
constexpr uint64_t kMaxSessionBytes = uint64_t{512} << 20;

// A REAPER project read through the one opening that also gave its status.
struct OpenedProject {
  struct stat status {};
  // The whole file when it could be read within the cap and is UTF-8 text; none otherwise.
  std::optional<std::string> text;
};

// Opens a project the index doesn't hold yet and reads it whole, where the path names a
// regular file that can be opened; otherwise none, and the caller looks at the path instead.
// One opening instead of a status call and then an opening: reading every project is what a
// cold build does.
std::optional<OpenedProject> open_project(const fs::path& session) {
  // Not blocking on open: a FIFO in place of the project is only looked at, never read.
  int fd = ::open(session.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  OpenedProject opened;
  if (::fstat(fd, &opened.status) != 0 || !S_ISREG(opened.status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  uint64_t size = static_cast<uint64_t>(opened.status.st_size);
  if (size <= kMaxSessionBytes) {
    // Read on past the size the status gave, for a file that grew meanwhile.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    bool failed = false;
    for (;;) {
      if (got == bytes.size()) {
        if (bytes.size() > kMaxSessionBytes) {
          failed = true;
          break;
        }
        bytes.resize(bytes.size() + (1 << 16));
      }
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (!failed && got <= kMaxSessionBytes && is_valid_utf8(bytes)) opened.text = std::move(bytes);
  }
  ::close(fd);
  return opened;
}

// The media paths a REAPER project's text names, resolved against its folder.
std::vector<std::string> reaper_media(const fs::path& session, std::string_view text) {
  std::vector<std::string> media;
  std::string folder = session_folder(session.native()).native();
  for (const auto& written : rpp_file_paths(text)) media.push_back(resolve_media_path_text(folder, written));
  return media;
}

// As `split_list(reaper_media(...))`, straight from the text: no string for each path on the way.
SplitList split_reaper_media(const fs::path& session, std::string_view text) {
  SplitList list;
  std::string folder = session_folder(session.native()).native();
  std::string path;
  each_rpp_file_path(text, [&](std::string_view written) {
    path.clear();
    append_resolved_media_path(path, folder, written);
    list.add_path(path);
  });
  return list;
}

// The session's media paths as text, resolved as `resolve_media_path` resolves them; kept as
// text because every use of them (the stored list, the keys) is text. `opened` is the project
// already read by `open_project`, if it was.
std::optional<std::vector<std::string>> list_media(const fs::path& session, const OpenedProject* opened) {
  if (opened) {
    if (!opened->text) return std::nullopt;
    try {
      return reaper_media(session, *opened->text);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::optional<Daw> daw = session_daw(session);
  if (!daw || *daw == Daw::pro_tools) return std::nullopt;
  try {
    std::vector<std::string> media;
    if (*daw == Daw::reaper) {
      media = reaper_media(session, read_rpp_text(session));
    } else if (*daw == Daw::ableton) {
      // The set's file references alone, without the rest of its summary or a look at each file.
      media = live_set_media_paths(session.native());
    } else {
      for (auto& ref : parse_session_file(*daw, session.native()).media) media.push_back(std::move(ref.path));
    }
    return media;
  } catch (const std::exception&) {
    // A session that can't be read has no media list; its folder is then kept from moves.
    return std::nullopt;
  }
}

}  // namespace

SessionLook look_at(const fs::path& session, const std::optional<Stamp>& known, bool keep_list) {
  SessionLook look;
  try {
    std::optional<OpenedProject> opened;
    if (!known && daw_for_file(session) == Daw::reaper) opened = open_project(session);
    struct stat st {};
    if (opened) {
      st = opened->status;
    } else if (::stat(session.c_str(), &st) != 0) {
      look.gone = true;
      return look;
    }
    look.bundle = S_ISDIR(st.st_mode);
    // A file's stamp comes from the status just read (as `file_modified_secs` gives it).
    look.stamp = look.bundle ? bundle_modified_secs(session)
                             : static_cast<uint64_t>(std::max<int64_t>(0, st.st_mtim.tv_sec));
    look.size = look.bundle ? 0 : static_cast<uint64_t>(st.st_size);
    if (!known || known->stamp != look.stamp || known->size != look.size) {
      look.read_now = true;
      if (opened && !keep_list) {
        // A project read just now, whose list only goes to the store.
        if (opened->text) {
          try {
            look.split = split_reaper_media(session, *opened->text);
          } catch (const std::exception&) {
            // As for any project that can't be read: no list.
          }
        }
      } else {
        look.listed = list_media(session, opened ? &*opened : nullptr);
        if (look.listed) look.split = split_list(*look.listed);
        if (!keep_list) look.listed.reset();
      }
    }
  } catch (...) {
    look.failure = std::current_exception();
  }
  return look;
}

}  // namespace vellora::media_detail
