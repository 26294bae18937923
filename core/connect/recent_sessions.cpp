/*
 * Turns a recent list into text and then lines, and compares files by modification time, reporting
 * file errors through nullopt, false or a time of 0 instead of exceptions.
 */
#include "core/connect/recent_sessions.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace vellora {
namespace fs = std::filesystem;

namespace {

// Recent lists are a few kilobytes; anything past this is not one.
constexpr std::streamsize kMaxListBytes = 4 << 20;

}  // namespace

std::optional<std::string> read_recent_list(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(kMaxListBytes) + 1, '\0');
  // Asking for one byte more than the limit tells a file of exactly 4 MiB, which passes, from a
  // larger one. A shorter file ends the read with failbit set, so only bad() counts as an error.
  in.read(bytes.data(), kMaxListBytes + 1);
  if (in.bad() || in.gcount() > kMaxListBytes) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::vector<std::string> recent_list_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> newest_file(const std::vector<fs::path>& paths) {
  std::optional<fs::path> best;
  int64_t best_time = 0;
  for (const auto& path : paths) {
    const int64_t time = modified_unix_secs(path).value_or(0);
    // Times 5, 9, 9 give the third path; when no time can be read, all are 0 and the last path
    // wins.
    if (!best || time >= best_time) {
      best = path;
      best_time = time;
    }
  }
  return best;
}

std::optional<int64_t> modified_unix_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

}  // namespace vellora
