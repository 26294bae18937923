/*
 * Drives one project conversion and answers the naming and format questions around it.
 * run_conversion refuses an unsupported pair of formats first, then reads the source into a
 * ConvertedProject, writes that under a temporary name beside the output and publishes it with a
 * rename that can't replace a file. Two objects undo the work on failure: TemporaryOutput removes
 * its file unless it was published, and ExtractedMedia removes the audio taken out unless it was
 * told to keep it, which must come after publishing. Names, extensions and labels come from the
 * kFormats table; the allowed targets are listed in convert_targets_of.
 */
#include "core/convert/convert.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/convert/ableton_reader.h"
#include "core/convert/dawproject.h"
#include "core/convert/model.h"
#include "core/convert/reaper_reader.h"
#include "core/convert/reaper_writer.h"
#include "core/parse/xml_sessions.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

struct FormatRow {
  ConvertFormat format;
  std::string_view value, extension, label;
};

// Extensions are lower case and without the dot, because convert_format_of compares them unchanged
// with what extension_of returns. The first row is also what row() falls back to for a value
// without a row.
constexpr FormatRow kFormats[] = {
    {ConvertFormat::Reaper, "reaper", "rpp", "REAPER"},
    {ConvertFormat::Dawproject, "dawproject", "dawproject",
     "DAWproject (Cubase, Nuendo, Studio Pro, Bitwig)"},
    {ConvertFormat::Ableton, "ableton", "als", "Ableton Live"},
};

const FormatRow& row(ConvertFormat format) {
  for (const FormatRow& r : kFormats) {
    if (r.format == format) return r;
  }
  return kFormats[0];
}

// The extension as conversion sees it: after the last "." of the last component, unless
// that "." leads the component.
std::optional<std::string> extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // "Song.v2.RPP" gives "rpp"; ".als" gives none, since its dot leads the name; "Song." gives an
  // empty extension, which matches no format.
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Splits at the same dot as extension_of, so "Song.v2.rpp" gives "Song.v2" and ".rpp" stays whole.
// A path without a last component gives "Project", so the converted name never starts out empty.
std::string stem_of(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return name.empty() ? "Project" : name;
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

fs::path candidate(const fs::path& folder, const std::string& stem, std::string_view extension, uint64_t n) {
  std::string name = n < 2 ? stem + " (converted)." + std::string(extension)
                           : stem + " (converted " + std::to_string(n) + ")." + std::string(extension);
  return folder / name;
}

// Looks at the name itself rather than through a link, so a dangling link counts as taken. A name
// that can't be examined counts as free; that is no more than a guess, and the rename in publish()
// has the last word.
bool name_taken(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  if (error) return false;
  return status.type() != fs::file_type::not_found;
}

std::string read_text_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("reading " + path_text(path), Error(std::system_category().message(errno)));
  std::string text;
  // Sized once from the file, so a large project isn't copied again at every doubling; a
  // size that claims more than a project plausibly holds isn't taken on trust.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size <= (off_t{1} << 30))
    text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  // Reads until end of file whatever size fstat gave: the size is just a hint for the reservation,
  // and a file that reports 0 or has grown is still read whole.
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close(), which may change errno.
      int code = errno;
      ::close(fd);
      throw Error("reading " + path_text(path), Error(std::system_category().message(code)));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // A stray byte that isn't UTF-8 (an old project's Latin-1 name) costs that character, not the project.
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
  return text;
}

void flush_fd(int fd, const fs::path& path) {
  if (::fsync(fd) != 0)
    throw Error("writing " + path_text(path), Error(std::system_category().message(errno)));
}

void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that can't be opened or flushed isn't an error here: publish() calls this after the
  // rename, when the converted file is already in place.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A file reserved under the conversion's hidden temporary name beside `output`; removed again
// unless it was published.
class TemporaryOutput {
 public:
  TemporaryOutput(const fs::path& output, const std::string& tag) {
    path_ = output.parent_path() / temporary_name(output.filename().string(), tag);
    // O_EXCL makes the open fail on a name that exists, so nothing already there is written to. A
    // throw from the constructor means the destructor doesn't run, so that existing file isn't
    // removed either.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) throw Error("writing " + path_text(output), Error(std::system_category().message(errno)));
  }
  ~TemporaryOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }

  // write() may take fewer bytes than asked, so the view shrinks by what was taken until it is
  // empty. `output` serves the error message alone; the bytes go to the temporary file.
  void write_all(std::string_view bytes, const fs::path& output) {
    while (!bytes.empty()) {
      ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        throw Error("writing " + path_text(output), Error(std::system_category().message(errno)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }

  // Flushes what was written and moves it to the first free converted name from `output` on.
  fs::path publish(fs::path output, const std::string& stem, std::string_view extension, uint64_t n) {
    ::close(fd_);
    // Tells the destructor that the descriptor is already closed, should a later step throw.
    fd_ = -1;
    // Opened again by name, because write_dawproject is given the path and may replace the file
    // there; the descriptor from the constructor would then belong to the file that was replaced.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("writing " + path_text(output), Error(std::system_category().message(errno)));
    try {
      flush_fd(fd, output);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    for (;;) {
      // RENAME_NOREPLACE tests and takes the name in one step. If "Song (converted).rpp" has
      // appeared meanwhile, n goes from 1 to 2 and "Song (converted 2).rpp" is tried; an error
      // other than EEXIST ends the attempt.
      if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST)
        throw Error("writing " + path_text(output), Error(std::system_category().message(errno)));
      output = candidate(output.parent_path(), stem, extension, ++n);
    }
    // Set right after the rename and before anything else, since from here on the temporary name
    // no longer belongs to this object.
    published_ = true;
    flush_folder(output.parent_path());
    return output;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool published_ = false;
};

// The audio a DAWproject source put into the output's media folder; removed again, with the
// folder when this conversion made it, unless the conversion succeeded.
class ExtractedMedia {
 public:
  explicit ExtractedMedia(fs::path folder) : folder_(std::move(folder)) {
    std::error_code error;
    // Must be asked before the reader can create the folder. A status that fails for a reason
    // other than a missing path also counts as existing, so in doubt the folder stays.
    folder_existed_ = fs::symlink_status(folder_, error).type() != fs::file_type::not_found;
  }
  ~ExtractedMedia() {
    if (kept_) return;
    std::error_code ignored;
    for (const fs::path& file : files_) fs::remove(file, ignored);
    // Only an empty folder can go, so nothing of the user's is touched.
    if (!folder_existed_) ::rmdir(folder_.c_str());
  }
  ExtractedMedia(const ExtractedMedia&) = delete;
  ExtractedMedia& operator=(const ExtractedMedia&) = delete;

  const fs::path& folder() const { return folder_; }
  // Handed to the reader, which appends each file as soon as it has its final name; a read that
  // throws halfway therefore still leaves the list the destructor needs.
  std::vector<fs::path>* files() { return &files_; }
  void keep() { kept_ = true; }

 private:
  fs::path folder_;
  bool folder_existed_ = true;
  std::vector<fs::path> files_;
  bool kept_ = false;
};

// Which converted name `output` is, so a clash at publishing moves on to the next.
uint64_t counter_of(const fs::path& output, const std::string& stem) {
  std::string name = output.filename().string();
  std::string prefix = stem + " (converted ";
  if (name.rfind(prefix, 0) != 0) return 1;
  uint64_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
    // Stops long before the counter can wrap: n is at most 2^60 when it is multiplied, and ten
    // times that still fits in 64 bits.
    if (n > (uint64_t{1} << 60)) break;
  }
  return n < 2 ? 1 : n;
}

}  // namespace

std::string_view convert_format_value(ConvertFormat format) {
  return row(format).value;
}
std::string_view convert_format_extension(ConvertFormat format) {
  return row(format).extension;
}
std::string_view convert_format_label(ConvertFormat format) {
  return row(format).label;
}

std::optional<ConvertFormat> convert_format_named(std::string_view value) {
  for (const FormatRow& r : kFormats) {
    if (r.value == value) return r.format;
  }
  return std::nullopt;
}

std::optional<ConvertFormat> convert_format_of(const fs::path& path) {
  auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  for (const FormatRow& r : kFormats) {
    if (r.extension == *ext) return r.format;
  }
  return std::nullopt;
}

// Ableton is a source but appears in no list of targets, and no format converts to itself. A new
// enumerator needs a case here as well as a row in kFormats.
std::vector<ConvertFormat> convert_targets_of(ConvertFormat source) {
  switch (source) {
    case ConvertFormat::Reaper:
      return {ConvertFormat::Dawproject};
    case ConvertFormat::Dawproject:
      return {ConvertFormat::Reaper};
    case ConvertFormat::Ableton:
      return {ConvertFormat::Reaper, ConvertFormat::Dawproject};
  }
  return {};
}

fs::path converted_output_path(const fs::path& source, ConvertFormat target) {
  fs::path folder = source.parent_path();
  std::string stem = stem_of(source);
  std::string_view extension = convert_format_extension(target);
  for (uint64_t n = 1;; ++n) {
    fs::path path = candidate(folder, stem, extension, n);
    if (!name_taken(path)) return path;
  }
}

ConversionOutcome run_conversion(const fs::path& source, const fs::path& output, ConvertFormat target,
                                 bool embed_audio, UnfinishedWrite* unfinished) {
  auto source_format = convert_format_of(source);
  if (!source_format) throw Error("Unknown source format");
  auto targets = convert_targets_of(*source_format);
  // Checked before a temporary name is recorded or a file is made, so a refused pair leaves
  // nothing to clear.
  if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
    throw Error(std::string(convert_format_label(*source_format)) + " can't be converted to " +
                std::string(convert_format_label(target)) + " yet");
  }

  // One tag names every temporary file of this conversion, so a start after a crash finds them.
  const std::string tag = unfinished ? unfinished->tag() : random_hex(6);
  fs::path output_folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  fs::path media_folder = output_folder / "Media";
  if (unfinished) {
    unfinished->add_temporaries(output_folder);
    // Of the three sources, just a DAWproject is read with the media folder as a destination, so
    // the others have no temporary files there.
    if (*source_format == ConvertFormat::Dawproject) unfinished->add_temporaries(media_folder);
  }

  ConvertedProject project;
  // Built before the source is read, so that it sees whether "Media" existed beforehand.
  ExtractedMedia media(media_folder);
  switch (*source_format) {
    case ConvertFormat::Reaper: {
      fs::path folder = source.parent_path();
      project = read_reaper_project(read_text_file(source), folder.empty() ? fs::path(".") : folder);
      break;
    }
    case ConvertFormat::Dawproject: {
      project = read_dawproject(source, media.folder(), MediaExtraction{tag}, media.files());
      // The format has no project rate, so the model's default stands in for it.
      if (target == ConvertFormat::Reaper) add_warning(project, notes::kNoSampleRate);
      break;
    }
    case ConvertFormat::Ableton:
      project = read_ableton_set(source, kMaxLiveSetBytes);
      break;
  }
  // Runs after the switch because each reader's result replaces the whole project; a name the
  // source does carry is kept.
  if (project.name.empty() && !source.filename().empty()) project.name = stem_of(source);

  std::string stem = stem_of(source);
  // Made after reading, so an unreadable source never creates an output file. It is declared after
  // `media` and so is destroyed first.
  TemporaryOutput temporary(output, tag);
  if (target == ConvertFormat::Dawproject) {
    for (std::string& note : write_dawproject(project, temporary.path(), embed_audio)) {
      add_warning(project, note);
    }
  } else {
    temporary.write_all(write_reaper_project(project, unix_now()), output);
  }
  fs::path written =
      temporary.publish(output, stem, convert_format_extension(target), counter_of(output, stem));
  // Comes after publishing: had publish() thrown, the extracted audio would be removed along with
  // the temporary file.
  media.keep();

  ConversionOutcome outcome;
  outcome.output = written;
  TrackAndClipCounts counts = count_tracks_and_clips(project.tracks);
  outcome.tracks = counts.tracks;
  outcome.audio_clips = counts.audio_clips;
  outcome.midi_clips = counts.midi_clips;
  outcome.markers = static_cast<uint32_t>(project.markers.size());
  outcome.warnings = std::move(project.warnings);
  return outcome;
}

}  // namespace vellora
