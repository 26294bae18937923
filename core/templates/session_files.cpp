#include "core/templates/session_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/path_key.h"
#include "core/base/text.h"
#include "core/convert/dawproject.h"
#include "core/history/file_copy.h"
#include "core/history/version_names.h"
#include "core/templates/reaper_spec.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

// Attempts at a free version name while other writers keep taking the next one.
constexpr int kNameAttempts = 64;

Error system_error_text(int error) {
  return Error(std::system_category().message(error));
}

uint32_t next_number(const fs::path& folder, std::string_view base) {
  try {
    return next_version_number(folder, base);
  } catch (const std::exception&) {
    // A folder that cannot be listed counts as empty.
    return 1;
  }
}

}  // namespace

void make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(ec.message());
}

void write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw system_error_text(errno);
  try {
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw std::system_error(errno, std::system_category());
  } catch (const std::system_error& e) {
    ::close(fd);
    throw system_error_text(e.code().value());
  }
  ::close(fd);
}

namespace {

void copy_one_file(const fs::path& source, const fs::path& destination) {
  // The type is read from a descriptor that can't wait: opening a pipe for reading waits for
  // a writer that never comes, and a link is never followed here.
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Error("copying " + path_text(source), system_error_text(errno));
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) throw Error(path_text(source) + " isn't a plain file, so it can't be copied");
  try {
    copy_file_flushed(source, destination);
  } catch (const std::system_error& e) {
    throw Error("copying " + path_text(source), system_error_text(e.code().value()));
  }
}

// Copies a folder's entries without following any link inside it.
void copy_folder(const fs::path& source, const fs::path& destination) {
  make_folders(destination);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(source.c_str()), ::closedir);
  if (!dir) throw system_error_text(errno);
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw system_error_text(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path from = source / name;
    fs::path to = destination / name;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) throw system_error_text(errno);
    if (S_ISLNK(info.st_mode)) {
      std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
      ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
      if (length < 0) throw system_error_text(errno);
      std::string text(target.data(), static_cast<size_t>(length));
      if (::symlink(text.c_str(), to.c_str()) != 0) throw system_error_text(errno);
    } else if (S_ISDIR(info.st_mode)) {
      copy_folder(from, to);
    } else if (S_ISREG(info.st_mode)) {
      copy_one_file(from, to);
    }
    // Sockets, pipes and devices are no part of a session, and opening a pipe would
    // wait for a writer that never comes.
  }
}

ConvertedProject starting_dawproject(std::string_view base, uint32_t sample_rate) {
  ConvertedProject project;
  project.name = std::string(base);
  project.tempo = 120.0;
  project.numerator = 4;
  project.denominator = 4;
  project.sample_rate = sample_rate;
  ConvertedTrack track;
  track.name = "Audio 1";
  project.tracks.push_back(std::move(track));
  return project;
}

// The extension of a template's last component, kept in its case.
std::string template_extension(const fs::path& template_path) {
  std::string name = path_text(template_path.filename());
  auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) throw Error("template has no extension");
  return name.substr(dot + 1);
}

// The newest "<base>_v<n>.dawproject" in `folder` beside which no other entry has its name
// (a session the DAW saved from it), or none.
std::optional<fs::path> waiting_dawproject(const fs::path& folder, std::string_view base) {
  std::error_code ec;
  std::map<std::string, int> entries_per_stem;
  std::map<uint32_t, fs::path> candidates;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path name = it->path().filename();
    std::string stem = path_text(name.stem());
    ++entries_per_stem[stem];
    if (!ascii_equal_ignoring_case(path_text(name.extension()), ".dawproject")) continue;
    VersionSplit split = split_version_suffix(stem);
    std::error_code type_error;
    if (!split.version || !ascii_equal_ignoring_case(split.base, base) || !it->is_regular_file(type_error))
      continue;
    candidates[*split.version] = it->path();
  }
  for (auto at = candidates.rbegin(); at != candidates.rend(); ++at) {
    if (entries_per_stem[path_text(at->second.stem())] == 1) return at->second;
  }
  return std::nullopt;
}

}  // namespace

std::string next_version_name(const fs::path& folder, std::string_view base) {
  return version_file_name(base, next_number(folder, base), "");
}

std::optional<NewSessionFile> new_daw_session_file(const fs::path& folder, std::string_view base, Daw daw,
                                                   const std::optional<fs::path>& template_path,
                                                   uint32_t sample_rate) {
  make_folders(folder);

  std::string extension;
  std::string how;
  std::function<void(const fs::path&)> make;
  if (template_path) {
    extension = template_extension(*template_path);
    how = kMadeFromTemplate;
    make = [&](const fs::path& at) { copy_template_tree(*template_path, at); };
  } else if (daw == Daw::reaper) {
    extension = "rpp";
    how = kMadeGenerated;
    make = [&](const fs::path& at) { write_new_file(at, blank_reaper_project(sample_rate)); };
  } else if (daw == Daw::studio_pro || daw == Daw::cubase || daw == Daw::bitwig) {
    if (auto waiting = waiting_dawproject(folder, base))
      return NewSessionFile{*waiting, std::string(kMadeDawproject), true};
    extension = "dawproject";
    how = kMadeDawproject;
    make = [&](const fs::path& at) { write_dawproject(starting_dawproject(base, sample_rate), at, false); };
  } else {
    return std::nullopt;
  }

  // Made whole under a hidden name first, so no reader (the watcher, the DAW) ever sees a
  // half-made session, and so the version name is claimed only by a finished file.
  std::error_code ec;
  fs::path temporary = partial_name_for(folder / version_file_name(base, 1, extension));
  try {
    make(temporary);
  } catch (...) {
    fs::remove_all(temporary, ec);
    throw;
  }
  uint32_t number = next_number(folder, base);
  fs::path target;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++number) {
    target = folder / version_file_name(base, number, extension);
    try {
      if (rename_no_replace(temporary, target)) return NewSessionFile{target, how};
    } catch (const std::system_error& e) {
      fs::remove_all(temporary, ec);
      throw system_error_text(e.code().value());
    }
  }
  fs::remove_all(temporary, ec);
  throw Error(path_text(target) + " already exists");
}

fs::path copyable_template(const fs::path& source) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0)
    throw Error("The session template " + path_text(source) + " was not found");
  fs::path at = source;
  if (S_ISLNK(info.st_mode)) {
    // A template kept as a link to another in its own folder is followed; one leading out of it
    // could copy any tree of the disk into the project.
    std::error_code ec;
    fs::path target = fs::canonical(source, ec);
    std::error_code folder_ec;
    fs::path folder = fs::canonical(source.parent_path(), folder_ec);
    if (ec || ::lstat(target.c_str(), &info) != 0) {
      throw Error("The session template " + path_text(source) + " was not found");
    }
    if (folder_ec || !lies_inside(target, folder) || same_components(target, folder)) {
      throw Error("The session template " + path_text(source) +
                  " leads outside its folder, so it wasn't copied");
    }
    at = target;
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    throw Error("The session template " + path_text(source) +
                " isn't a file or a folder, so it can't be copied");
  }
  return at;
}

void copy_template_tree(const fs::path& source, const fs::path& destination) {
  fs::path from = copyable_template(source);
  struct stat info {};
  if (::lstat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    copy_folder(from, destination);
  } else {
    copy_one_file(from, destination);
  }
}

}  // namespace vellora
