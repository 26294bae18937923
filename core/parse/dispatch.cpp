#include "core/parse/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/parse/archives.h"
#include "core/parse/audacity.h"
#include "core/parse/bundles.h"
#include "core/parse/fl_studio.h"
#include "core/parse/reaper.h"
#include "core/parse/session_file.h"
#include "core/parse/string_scan.h"
#include "core/parse/xml_sessions.h"

namespace vellora {
namespace {

// True when every byte is ASCII, checked a word at a time: the common case of project
// text, which then needs no UTF-8 repair.
bool all_ascii(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) & 0x80) return false;
  }
  return true;
}

ParsedSession read_reaper(const SessionInput& in) {
  ReaperProjectReader reader(in.folder);
  // Pieces end at line feeds, which no UTF-8 sequence spans: repairing each piece on its
  // own gives the same text as repairing the whole file.
  read_session_lines(in.path, "reading ", [&](std::string_view piece) {
    if (all_ascii(piece) || is_valid_utf8(piece)) {
      reader.read(piece);
    } else {
      reader.read(to_valid_utf8(piece));
    }
  });
  return reader.finish();
}

ParsedSession read_ardour(const SessionInput& in) {
  return parse_ardour_session(read_session_bytes(in.path, "opening "), in.folder);
}

ParsedSession read_live(const SessionInput& in) {
  return parse_live_set(in.path, in.folder);
}

ParsedSession read_audition(const SessionInput& in) {
  return parse_audition_session(read_session_bytes(in.path, "opening "), in.folder);
}

// The dispatch table, indexed by DAW id. Adding a reader: write a function with the
// `SessionReader` signature in the reader's own file and name it in its DAW's row.
const std::array<ReaderEntry, 13> kReaders = {{
    /* 0 */ {"REAPER", read_reaper, Finishing::ByReader},
    /* 1 */ {"Pro Tools", nullptr},
    /* 2 */ {"DaVinci Resolve", [](const SessionInput& in) { return parse_resolve_project(in.path); }},
    /* 3 */
    {"Audacity", [](const SessionInput& in) { return parse_audacity_project(in.path); }, Finishing::ByReader},
    /* 4 */ {"Ardour / Mixbus", read_ardour},
    /* 5 */ {"Ableton Live", read_live},
    /* 6 */
    {"Fender Studio Pro", [](const SessionInput& in) { return parse_studio_pro_song(in.path, in.folder); },
     Finishing::ByReader},
    /* 7 */ {"Cubase / Nuendo", [](const SessionInput& in) { return parse_cubase_project(in.path); }},
    /* 8 */ {"Logic Pro", [](const SessionInput& in) { return parse_logic_bundle(in.path); }},
    /* 9 */
    {"FL Studio",
     [](const SessionInput& in) {
       return parse_fl_project(read_session_bytes(in.path, "opening "), in.folder);
     }},
    /* 10 */ {"Bitwig Studio", [](const SessionInput& in) { return parse_bitwig_project(in.path); }},
    /* 11 */ {"Adobe Audition", read_audition},
    /* 12 */ {"GarageBand", [](const SessionInput& in) { return parse_logic_bundle(in.path); }},
}};

// Whatever the format, no file larger than this is read whole (see session_size_cap for the
// caps per format, checked before a reader runs).
constexpr uint64_t kMaxSessionBytes = uint64_t{512} << 20;

Error system_error_here(int code) {
  return Error(std::system_category().message(code));
}

}  // namespace

namespace {

Error too_large(const std::string& path, const std::string& context) {
  return Error(context + path, Error("the file is larger than any session this build reads"));
}

// A session file opened for reading, closed when it goes out of scope.
class SessionFile {
 public:
  SessionFile(const std::string& path, const std::string& context) : path_(path), context_(context) {
    // Not blocking on open: a FIFO put in place of the file after it was checked must not
    // hang the reader. Only a regular file is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw Error(context + path, system_error_here(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd_);
      throw Error(context + path, system_error_here(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    }
    size_ = static_cast<uint64_t>(info.st_size);
    if (size_ > kMaxSessionBytes) {
      ::close(fd_);
      throw too_large(path, context);
    }
  }
  ~SessionFile() { ::close(fd_); }
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;

  // The size the file had when opened.
  uint64_t size() const { return size_; }

  // Reads up to `room` bytes into `into`; 0 at the end of the file.
  std::size_t read(char* into, std::size_t room) {
    for (;;) {
      ssize_t n = ::read(fd_, into, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw Error(context_ + path_, system_error_here(errno));
    }
  }

 private:
  const std::string& path_;
  const std::string& context_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

std::string read_session_bytes(const std::string& path, const std::string& context) {
  SessionFile file(path, context);
  // The size known, the bytes go straight into their final place in large reads; a file
  // that grew meanwhile is read on until its end.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(file.size()) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxSessionBytes) throw too_large(path, context);
      bytes.resize(bytes.size() + (1 << 16));
    }
    std::size_t n = file.read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  if (bytes.size() > kMaxSessionBytes) throw too_large(path, context);
  return bytes;
}

void read_session_lines(const std::string& path, const std::string& context,
                        const std::function<void(std::string_view)>& take, std::size_t block) {
  SessionFile file(path, context);
  // One small buffer used over and over stays in the processor's cache; reading a large
  // project whole into fresh memory cost more in page faults than the reading itself.
  std::string buffer(std::max<std::size_t>(block, 1), '\0');
  std::size_t held = 0;
  uint64_t total = 0;
  for (;;) {
    // A line longer than the buffer makes it grow until the line ends.
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    std::size_t n = file.read(buffer.data() + held, buffer.size() - held);
    if (n == 0) break;
    total += n;
    if (total > kMaxSessionBytes) throw too_large(path, context);
    // What was held before has no line feed: only the new bytes can end a line.
    const void* feed = ::memrchr(buffer.data() + held, '\n', n);
    held += n;
    if (!feed) continue;
    std::size_t lines = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
    take(std::string_view(buffer.data(), lines));
    std::memmove(buffer.data(), buffer.data() + lines, held - lines);
    held -= lines;
  }
  if (held > 0) take(std::string_view(buffer.data(), held));
}

ParsedSession parse_session_file(std::size_t daw_id, const std::string& path) {
  if (daw_id >= kReaders.size()) throw Error("Not a project file this build can read");
  const ReaderEntry& entry = kReaders[daw_id];
  if (!entry.read) {
    throw Error("No project reader for " + std::string(daw_info(static_cast<Daw>(daw_id)).name) + " yet");
  }
  // Before any reader opens it: a FIFO would block the reader and a device never end.
  check_session_file(static_cast<Daw>(daw_id), path);
  SessionInput input{path, session_folder(path)};
  ParsedSession summary = entry.read(input);
  if (entry.finishing == Finishing::ByDispatch) summary = finish_parsed_session(std::move(summary));
  return summary;
}

}  // namespace vellora
