#include "core/base/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/base/text.h"

namespace vellora {
namespace {

// What a catalogue write may need at once: a checkpoint's worth of the write-ahead log, with
// room to spare. A disk with less than this free is full as far as the catalogue goes.
constexpr uint64_t kCatalogueRoom = 8'000'000;

}  // namespace

std::string size_text(uint64_t bytes, bool round_up) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double unit = bytes >= 1000000000 ? 1e9 : bytes >= 1000000 ? 1e6 : 1e3;
  const char* name = unit == 1e9 ? "GB" : unit == 1e6 ? "MB" : "kB";
  double tenths = static_cast<double>(bytes) / unit * 10;
  tenths = round_up ? std::ceil(tenths) : std::round(tenths);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", tenths / 10, name);
  return text;
}

std::optional<uint64_t> free_bytes(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  struct statvfs info {};
  while (::statvfs(probe.empty() ? "." : probe.c_str(), &info) != 0) {
    if (errno != ENOENT || !probe.has_relative_path()) return std::nullopt;
    probe = probe.parent_path();
  }
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

std::string free_another(uint64_t missing) {
  return "Free another " + size_text(missing, true) + ", then try again.";
}

std::string disk_full_text(const std::filesystem::path& folder) {
  std::optional<uint64_t> free = free_bytes(folder);
  // A disk that shows more free than that is full for this user another way (a quota): the
  // same amount again is the least that helps.
  uint64_t missing = free && *free < kCatalogueRoom ? kCatalogueRoom - *free : kCatalogueRoom;
  std::string where = folder.empty() ? std::string("Vellora's catalogue") : path_text(folder);
  return "The disk that holds " + where + " is full" + (free ? ": " + size_text(*free) + " are free" : "") +
         ". " + free_another(missing);
}

}  // namespace vellora
