#include "core/parse/session_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/base/error.h"
#include "core/base/text.h"

namespace vellora {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

bool is_bundle(Daw daw) {
  return daw == Daw::logic || daw == Daw::garage_band;
}

}  // namespace

uint64_t session_size_cap(Daw daw) {
  switch (daw) {
    // Text projects: the largest real ones are a few tens of megabytes.
    case Daw::reaper:
    case Daw::ardour:
    case Daw::audition:
    // Compressed or binary projects read whole.
    case Daw::ableton:
    case Daw::fl_studio:
      return 256 * kMiB;
    case Daw::cubase:
    case Daw::bitwig:
      return 512 * kMiB;
    default:
      return 0;
  }
}

void check_session_file(Daw daw, const std::string& path) {
  struct stat st {};
  // A path that can't be looked at is the reader's to report, in its own words.
  if (::stat(path.c_str(), &st) != 0) return;
  std::string name(daw_info(daw).name);
  if (is_bundle(daw)) {
    if (!S_ISDIR(st.st_mode)) throw Error(to_valid_utf8(path) + " is not a " + name + " project folder");
    return;
  }
  if (!S_ISREG(st.st_mode)) throw Error(to_valid_utf8(path) + " is not a regular file");
  uint64_t cap = session_size_cap(daw);
  if (cap > 0 && static_cast<uint64_t>(st.st_size) > cap) {
    throw Error(fmt::format("{} is too large to be a {} project (over {} MiB)", to_valid_utf8(path), name,
                            cap / kMiB));
  }
}

}  // namespace vellora
