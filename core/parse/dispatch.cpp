#include "core/parse/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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
  std::string bytes = read_session_bytes(in.path, "reading ");
  if (!all_ascii(bytes) && !is_valid_utf8(bytes)) bytes = to_valid_utf8(bytes);
  return parse_reaper_project(bytes, in.folder);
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

std::string read_session_bytes(const std::string& path, const std::string& context) {
  // Not blocking on open: a FIFO put in place of the file after it was checked must not hang
  // the reader. Only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Error(context + path, system_error_here(errno));
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Error(context + path, system_error_here(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxSessionBytes) {
    ::close(fd);
    throw Error(context + path, Error("the file is larger than any session this build reads"));
  }
  // The size known, the bytes go straight into their final place in large reads; a file
  // that grew meanwhile is read on until its end.
  std::size_t expected = static_cast<std::size_t>(info.st_size);
  bytes.resize(expected + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxSessionBytes) {
        ::close(fd);
        throw Error(context + path, Error("the file is larger than any session this build reads"));
      }
      bytes.resize(bytes.size() + (1 << 16));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      throw Error(context + path, system_error_here(code));
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (bytes.size() > kMaxSessionBytes) {
    ::close(fd);
    throw Error(context + path, Error("the file is larger than any session this build reads"));
  }
  ::close(fd);
  return bytes;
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
