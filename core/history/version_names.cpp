#include "core/history/version_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/history/file_copy.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

std::string system_message(int error) {
  return std::system_category().message(error);
}

std::string text_of(const fs::path& path) {
  return path_text(path);
}

// Attempts at a free name when other writers keep taking the next one.
constexpr int kNameAttempts = 64;

}  // namespace

std::string next_entry_stem(std::string_view name) {
  std::string text = to_valid_utf8(name);
  if (text == "..") return text;
  auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return text;
  return text.substr(0, dot);
}

uint32_t next_version_number(const fs::path& folder, std::string_view base) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) throw Error("listing " + text_of(folder), Error(system_message(errno)));
  uint32_t highest = 0;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == ".") continue;
    VersionSplit split = split_version_suffix(next_entry_stem(name));
    if (split.version && ascii_equal_ignoring_case(split.base, base) && *split.version > highest)
      highest = *split.version;
  }
  return highest + 1;
}

std::string version_file_name(std::string_view base, uint32_t number, std::string_view extension) {
  std::string digits = std::to_string(number);
  std::string out(base);
  out += "_v";
  if (digits.size() < 3) out.append(3 - digits.size(), '0');
  out += digits;
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

fs::path save_as_next_version(const fs::path& source, const fs::path& session) {
  if (session.empty() || !session.has_relative_path()) throw Error("No folder");
  fs::path folder = session.parent_path();
  std::string stem = path_text(session.stem());
  std::string extension = session.has_extension() ? path_text(session.extension()).substr(1) : "";
  std::string base = split_version_suffix(stem).base;

  uint32_t number = next_version_number(folder.empty() ? fs::path() : folder, base);
  fs::path target = folder / version_file_name(base, number, extension);
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) throw Error(path_text(target) + " already exists");

  // The copy is written under a temporary name and flushed first, so the version never
  // appears half-written; it then takes the version name only if that is still free.
  fs::path temporary = partial_name_for(target);
  try {
    copy_file_flushed(source, temporary);
  } catch (const std::system_error& e) {
    throw Error("copying " + path_text(source), Error(system_message(e.code().value())));
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    try {
      if (rename_no_replace(temporary, target)) return target;
    } catch (const std::system_error& e) {
      ::unlink(temporary.c_str());
      throw Error("copying " + path_text(source), Error(system_message(e.code().value())));
    }
    // Taken since the folder was read: the next number.
    ++number;
    target = folder / version_file_name(base, number, extension);
  }
  ::unlink(temporary.c_str());
  throw Error(path_text(target) + " already exists");
}

std::pair<fs::path, uint32_t> live_save_version_name(const fs::path& session, std::string_view extension) {
  fs::path folder = session.has_relative_path() ? session.parent_path() : fs::path();
  std::string base = split_version_suffix(path_text(session.stem())).base;
  uint32_t number = 1;
  try {
    number = next_version_number(folder, base);
  } catch (const std::exception&) {
    // An unreadable folder counts as an empty one.
  }
  return {folder / version_file_name(base, number, extension), number};
}

}  // namespace vellora
