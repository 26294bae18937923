/*
 * Reads a DAWproject archive into the conversion model, taking its stored audio out on the way.
 * read_dawproject parses "project.xml", checks that the audio it names fits, and hands the tree to
 * Reader. Reader works in a fixed order: the tempo first, because it turns beats into seconds;
 * then the arrangement, whose clips are gathered by track id in clips_by_track_; then the
 * structure, whose tracks claim those clips. Audio is extracted when a clip that uses it is met. A
 * damaged entry costs its clips and adds a warning, while a disk error or too much audio throws
 * and ends the read.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "core/base/error.h"
#include "core/base/free_space.h"
#include "core/base/fsutil.h"
#include "core/base/text.h"
#include "core/convert/dawproject.h"
#include "core/formats/xml_tree.h"
#include "core/formats/zip_reader.h"
#include "core/journal/unfinished.h"
#include "core/parse/numbers.h"

namespace vellora {
namespace {

// The most "project.xml" or "metadata.xml" may hold: the zip reader's bound.
const ZipReadLimits kLimits;

Error too_much_audio(uint64_t wanted, uint64_t limit) {
  return Error("The archive's audio would take " + size_text(wanted) + " once taken out, more than the " +
               size_text(limit) + " one conversion may write");
}

// Fails when the disk of `folder` (or of its nearest existing parent) hasn't `bytes` free.
void check_free_space(const std::filesystem::path& folder, uint64_t bytes) {
  if (bytes == 0) return;
  std::optional<uint64_t> free = free_bytes(folder);
  if (!free) return;  // nothing to measure: the writes will tell
  if (bytes > *free) {
    // Two sizes that round alike ("8.4 MB, 8.4 MB are free") don't tell how much to free.
    throw Error("Not enough free space in " + path_text(folder) + " for the archive's audio: it needs " +
                size_text(bytes) + ", " + size_text(*free) + " are free. " + free_another(bytes - *free));
  }
}

// A missing attribute and one that doesn't parse both give none, so callers cover the two with a
// single value_or.
std::optional<uint32_t> read_u32(const std::string* text) {
  if (!text) return std::nullopt;
  return parse_u32(*text);
}

// Values above 255 are dropped rather than cut down to eight bits: a note with key "300" gets the
// caller's default of 60, not 44.
std::optional<uint8_t> read_u8(const std::string* text) {
  auto value = read_u32(text);
  if (!value || *value > 255) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

// A missing attribute matches nothing, so a clip without "enable" isn't muted and a file without
// "external" is looked up in the archive.
bool is(const std::string* text, std::string_view wanted) {
  return text && *text == wanted;
}

// The fallback stands in for a missing attribute; one that is present but empty stays empty.
std::string text_or(const std::string* text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

bool has_child_element(const XmlElement* element) {
  return element && !element->children.empty();
}

class Reader {
 public:
  Reader(const ZipArchive& archive, std::filesystem::path source_folder, std::filesystem::path media_folder,
         const MediaExtraction& extraction, ConvertedProject& project,
         std::vector<std::filesystem::path>* made)
      : archive_(archive),
        source_folder_(std::move(source_folder)),
        media_folder_(std::move(media_folder)),
        extraction_(extraction),
        project_(project),
        made_(made) {}

  void read(const XmlElement& root) {
    if (const XmlElement* transport = root.child("Transport")) {
      if (const XmlElement* tempo = transport->child("Tempo")) {
        project_.tempo = tempo->attr_number("value").value_or(120.0);
      }
      if (const XmlElement* signature = transport->child("TimeSignature")) {
        project_.numerator = read_u32(signature->attr("numerator")).value_or(4);
        project_.denominator = read_u32(signature->attr("denominator")).value_or(4);
      }
    }
    // Has to be set before walk_lanes and the markers, which convert beats with it. A tempo change
    // along the arrangement isn't followed: this one value holds for the whole project.
    beat_ = beat_seconds(project_.tempo);
    if (const XmlElement* arrangement = root.child("Arrangement")) {
      if (const XmlElement* lanes = arrangement->child("Lanes")) walk_lanes(*lanes, "beats", nullptr);
      if (const XmlElement* markers = arrangement->child("Markers")) {
        std::string unit = text_or(markers->attr("timeUnit"), "beats");
        project_.markers.clear();
        for (const XmlElement& marker : markers->children) {
          if (marker.name != "Marker") continue;
          double time = marker.attr_number("time").value_or(0.0);
          if (unit == "beats") time *= beat_;
          project_.markers.push_back(Marker{text_or(marker.attr("name"), ""), time, std::nullopt});
        }
      }
      if (arrangement->child("TempoAutomation")) add_warning(project_, notes::kTempoFlattened);
    }
    if (const XmlElement* structure = root.child("Structure")) {
      // Runs after the arrangement, since read_tracks takes the clips walk_lanes has stored.
      project_.tracks = read_tracks(*structure, 1);
      for (const XmlElement* devices : structure->find_descendants("Devices")) {
        if (has_child_element(devices)) {
          add_warning(project_, notes::kPlugins);
          break;
        }
      }
    }
    if (has_child_element(root.child("Scenes"))) add_warning(project_, notes::kScenes);
  }

 private:
  // Unit and track pass down the tree until an element states its own: Clips inside Lanes with
  // track="t1" go to t1 unless they name another track. The outermost unit is beats and the
  // outermost track is none; clips that still have no track are dropped.
  void walk_lanes(const XmlElement& lanes, const std::string& inherited_unit,
                  const std::string* inherited_track) {
    const std::string* own_unit = lanes.attr("timeUnit");
    const std::string& unit = own_unit ? *own_unit : inherited_unit;
    const std::string* track = lanes.attr("track");
    if (!track) track = inherited_track;
    for (const XmlElement& child : lanes.children) {
      if (child.name == "Points") {
        add_warning(project_, notes::kAutomation);
      } else if (child.name == "Lanes") {
        walk_lanes(child, unit, track);
      } else if (child.name == "Clips") {
        const std::string* clips_unit = child.attr("timeUnit");
        const std::string* clips_track = child.attr("track");
        if (!clips_track) clips_track = track;
        std::vector<ConvertedClip> clips;
        read_clips(child, clips_unit ? *clips_unit : unit, 0.0, clips);
        if (!clips_track) continue;
        auto& list = clips_by_track_[*clips_track];
        for (ConvertedClip& clip : clips) list.push_back(std::move(clip));
      }
    }
  }

  // "beats" is the one unit that is converted; a value with any other unit is taken as seconds.
  double scaled(double value, const std::string& unit) const {
    return unit == "beats" ? value * beat_ : value;
  }

  // What a clip holding other clips imposes on them: its mute, its name for those without one,
  // and its window on the timeline (outside it nothing of theirs is heard).
  struct ClipFrame {
    bool mute = false;
    std::string name;
    double start = 0.0;
    double end = std::numeric_limits<double>::infinity();
  };

  // Fits a clip into the frame of the clip holding it; false when none of it is heard.
  bool fit_into(ConvertedClip& clip, const ClipFrame& frame) const {
    // Works on clips whose position is already absolute, in seconds. For a clip at 8 with length 4
    // in a frame from 10 to 11, the end is trimmed first (length 3), then 2 is cut from the front:
    // position 10, length 1, and an audio offset 2 later.
    clip.mute = clip.mute || frame.mute;
    if (clip.name.empty()) clip.name = frame.name;
    double start = clip.position;
    double end = clip.position + clip.length;
    // Written as negated comparisons so that a NaN time also drops the clip. A clip that merely
    // touches the frame's edge is dropped too.
    if (!(end > frame.start) || !(start < frame.end)) return false;
    if (end > frame.end) clip.length = frame.end - start;
    if (start < frame.start) {
      double cut = frame.start - start;
      clip.position += cut;
      clip.length -= cut;
      // The cut eats into the fade: a fade-in of 3 with 2 cut leaves 1, and a fade shorter than
      // the cut disappears.
      clip.fade_in = std::max(clip.fade_in - cut, 0.0);
      if (auto* audio = std::get_if<AudioContent>(&clip.content)) {
        audio->offset += cut;
      } else if (auto* midi = std::get_if<MidiContent>(&clip.content)) {
        // Notes are kept in beats from the clip's start, so the cut in seconds is converted first.
        // A note that began before the cut goes entirely, even if it would still sound after it;
        // the others move back by the cut.
        double beats = cut / beat_;
        std::erase_if(midi->notes, [&](const MidiNote& note) { return note.start < beats; });
        for (MidiNote& note : midi->notes) note.start -= beats;
      }
    }
    // Trimming can leave the clip shorter than its fades, so both are limited to the new length.
    clip.fade_in = std::min(clip.fade_in, clip.length);
    clip.fade_out = std::min(clip.fade_out, clip.length);
    return true;
  }

  // `offset` is the place on the timeline, in seconds, of time zero for this list of clips; it is
  // 0 for clips directly on a lane. `frame` is null there too, and otherwise describes the clip
  // holding the list. Results are appended to `out` in document order, with nested clips flattened
  // into the same list.
  void read_clips(const XmlElement& clips, const std::string& unit, double offset,
                  std::vector<ConvertedClip>& out, const ClipFrame* frame = nullptr) {
    for (const XmlElement& element : clips.children) {
      if (element.name != "Clip") continue;
      double time = scaled(element.attr_number("time").value_or(0.0), unit);
      double duration = scaled(element.attr_number("duration").value_or(0.0), unit);
      std::string content_unit = text_or(element.attr("contentTimeUnit"), unit);
      std::string fade_unit = text_or(element.attr("fadeTimeUnit"), unit);
      double fade_in = scaled(element.attr_number("fadeInTime").value_or(0.0), fade_unit);
      double fade_out = scaled(element.attr_number("fadeOutTime").value_or(0.0), fade_unit);
      // Left unscaled because it counts in the content's unit, which may differ from the clip's,
      // and because notes need it in beats.
      double play_start = element.attr_number("playStart").value_or(0.0);
      // A clip without content of its own can't be carried; a warning is added when it refers to
      // another clip.
      if (element.children.empty()) {
        if (element.attr("reference")) add_warning(project_, notes::kAliasClips);
        continue;
      }
      time += offset;

      ConvertedClip clip;
      clip.mute = is(element.attr("enable"), "false");
      clip.name = text_or(element.attr("name"), "");
      clip.position = time;
      clip.length = duration;
      clip.fade_in = fade_in;
      clip.fade_out = fade_out;

      if (const XmlElement* audio = element.child("Audio")) {
        const XmlElement* file = audio->child("File");
        auto path = file ? media_path(*file) : std::nullopt;
        // Without a path the clip is left out. For a stored file that can't be taken out, refuse()
        // has added the warning.
        if (!path) continue;
        clip.content = AudioContent{*path, scaled(play_start, content_unit)};
      } else if (const XmlElement* warps = element.child("Warps")) {
        // Stretching isn't carried over; the branch below keeps just the place in the file where
        // playback begins.
        add_warning(project_, notes::kWarped);
        const XmlElement* inner = warps->child("Audio");
        const XmlElement* file = inner ? inner->child("File") : nullptr;
        auto path = file ? media_path(*file) : std::nullopt;
        if (!path) continue;
        double offset_seconds = 0.0;
        // The first warp point ties a clip time to a time in the file, and the distance from it to
        // the play start is added on. With beat_ at 0.5, a point at beat 0 and 1 s of the file and
        // a play start at beat 4 give 1 + 2 = 3 s. A result before the file's start becomes 0.
        if (const XmlElement* warp = warps->child("Warp")) {
          std::string warps_unit = text_or(warps->attr("contentTimeUnit"), "seconds");
          double content_time = scaled(warp->attr_number("contentTime").value_or(0.0), warps_unit);
          double from_start = scaled(play_start - warp->attr_number("time").value_or(0.0), content_unit);
          offset_seconds = std::max(content_time + from_start, 0.0);
        }
        clip.content = AudioContent{*path, offset_seconds};
      } else if (const XmlElement* notes_element = element.child("Notes")) {
        // The model's notes are in beats, so here seconds are divided by beat_, the reverse of
        // scaled().
        bool seconds = content_unit == "seconds";
        double start_beats = seconds ? play_start / beat_ : play_start;
        MidiContent midi;
        for (const XmlElement& note : notes_element->children) {
          if (note.name != "Note") continue;
          double note_time = note.attr_number("time").value_or(0.0);
          // The default is in the content's own unit: a quarter of a beat, or a quarter of a
          // second that is converted below.
          double note_duration = note.attr_number("duration").value_or(0.25);
          if (seconds) {
            note_time /= beat_;
            note_duration /= beat_;
          }
          double start = note_time - start_beats;
          // Start times are relative to the play start: with a play start at beat 2, a note at
          // beat 4 gets 2, and one at beat 1 lies before the clip and is dropped. The negated test
          // drops NaN as well.
          if (!(start >= 0.0)) continue;
          midi.notes.push_back(MidiNote{start, note_duration, note.attr_number("vel").value_or(0.8),
                                        read_u8(note.attr("key")).value_or(60),
                                        read_u8(note.attr("channel")).value_or(0)});
        }
        clip.content = std::move(midi);
      } else if (const XmlElement* inner = element.child("Clips")) {
        double inner_start = scaled(play_start, content_unit);
        // A holding clip without a positive duration sets no end of its own: it takes the end of
        // the frame around it, or none at the top level.
        ClipFrame own{clip.mute, clip.name, time,
                      duration > 0.0 ? time + duration
                      : frame        ? frame->end
                                     : std::numeric_limits<double>::infinity()};
        // Frames narrow with depth: 5 to 20 inside 10 to 15 becomes 10 to 15. A mute anywhere
        // above holds for what is inside, and an empty name is filled from the nearest named
        // holder.
        if (frame) {
          own.mute = own.mute || frame->mute;
          if (own.name.empty()) own.name = frame->name;
          own.start = std::max(own.start, frame->start);
          own.end = std::min(own.end, frame->end);
        }
        // Subtracting the play start places the inner list's zero: a holder at 10 s that starts 2
        // s into its content puts an inner clip at 3 s on 10 - 2 + 3 = 11 s. The holder itself
        // becomes no clip.
        read_clips(*inner, text_or(inner->attr("timeUnit"), content_unit), time - inner_start, out, &own);
        continue;
      } else {
        continue;
      }
      if (frame && !fit_into(clip, *frame)) continue;
      out.push_back(std::move(clip));
    }
  }

  std::vector<ConvertedTrack> read_tracks(const XmlElement& parent, std::size_t depth) {
    std::vector<ConvertedTrack> tracks;
    for (const XmlElement& element : parent.children) {
      if (element.name != "Track") continue;
      const XmlElement* channel = element.child("Channel");
      // Skips the whole element, so tracks nested in the master track aren't read either.
      if (channel && is(channel->attr("role"), "master")) continue;
      ConvertedTrack track;
      track.name = text_or(element.attr("name"), "");
      // Keeps "#rrggbb" and drops an alpha part after it.
      if (const std::string* color = element.attr("color")) track.color = utf8_prefix(*color, 7);
      if (channel) {
        if (const XmlElement* volume = channel->child("Volume"))
          track.volume = volume->attr_number("value").value_or(1.0);
        if (const XmlElement* pan = channel->child("Pan")) {
          // The file's pan runs from 0 to 1 with 0.5 as the centre, the model's from -1 to 1, so
          // 0.25 becomes -0.5. An absent or unreadable value leaves the model's default.
          if (auto value = pan->attr_number("value")) track.pan = 2.0 * *value - 1.0;
        }
        const XmlElement* mute = channel->child("Mute");
        track.mute = mute && is(mute->attr("value"), "true");
        track.solo = is(channel->attr("solo"), "true");
      }
      // The clips are moved out and the entry erased, so a second track with the same id gets
      // none. Clips whose id matches no track stay in the map and are dropped with the reader.
      if (const std::string* id = element.attr("id")) {
        if (auto found = clips_by_track_.find(*id); found != clips_by_track_.end()) {
          track.clips = std::move(found->second);
          clips_by_track_.erase(found);
        }
      }
      // Deeper groups than the model keeps are flattened into this one.
      if (depth < kMaxTrackDepth) {
        track.children = read_tracks(element, depth + 1);
        tracks.push_back(std::move(track));
      } else {
        // The depth is passed on unchanged, so the levels below are flattened as well. The group
        // goes into the list first and its tracks follow it as siblings.
        std::vector<ConvertedTrack> flattened = read_tracks(element, depth);
        tracks.push_back(std::move(track));
        for (ConvertedTrack& t : flattened) tracks.push_back(std::move(t));
      }
    }
    return tracks;
  }

  // The first `count` characters of `text` (whole UTF-8 sequences).
  static std::string utf8_prefix(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
  }

  std::optional<std::string> media_path(const XmlElement& file) {
    const std::string* path = file.attr("path");
    if (!path) return std::nullopt;
    if (is(file.attr("external"), "true")) {
      // External files are just named, not opened or looked for here; a relative path counts from
      // the folder of the source project.
      if (!path->empty() && path->front() == '/') return *path;
      return (source_folder_ / *path).string();
    }
    // Clips that share an entry share one extracted file. A refused entry isn't stored, so the
    // next clip naming it tries again.
    if (auto known = extracted_files_.find(*path); known != extracted_files_.end()) return known->second;
    auto extracted = extract(*path);
    if (extracted) extracted_files_.emplace(*path, *extracted);
    return extracted;
  }

  // Takes an archive entry out into the media folder under a name of its own. It is written
  // under this read's temporary name (exclusively, never through a link) and renamed to the
  // first free name only when whole, so a killed conversion leaves no short file under a real
  // name. Reading stops where the entry passes the size its header declares.
  std::optional<std::string> extract(const std::string& entry) {
    // A clip whose media can't be had is left out, and the report says which entry it was.
    auto index = archive_.find(entry);
    if (!index) return refuse(entry);
    std::string_view name = entry;
    // Just the last component is used, so folders in the entry's name can't steer where the file
    // goes; a last component that is empty, "." or ".." is refused.
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..") return refuse(entry);
    // Made or entered without following a link: a link planted as the media folder would take
    // the audio somewhere else. A refusal fails the conversion with a message naming the link.
    make_folder_below(media_folder_.parent_path(), media_folder_.filename());
    std::error_code error;

    const uint64_t declared = archive_.stated_size(*index);
    // Repeats the check made before the read, now against what has really been written. The
    // subtraction can't wrap, because extracted_ is first limited to the bound: with a bound of
    // 100 and 70 written, an entry of 40 exceeds the 30 left.
    if (declared > extraction_.total_bytes - std::min(extracted_, extraction_.total_bytes)) {
      throw too_much_audio(extracted_ + std::min<uint64_t>(declared, uint64_t{1} << 50),
                           extraction_.total_bytes);
    }
    check_free_space(media_folder_, declared);

    // "a/kick.wav" and "b/kick.wav" get the same temporary name, which works because the first has
    // been renamed or unlinked before the second is opened.
    std::filesystem::path temporary = media_folder_ / temporary_name(std::string(name), extraction_.tag);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // A name the media folder's file system can't hold is the archive's fault, not the disk's.
      if (errno == ENAMETOOLONG || errno == EILSEQ || errno == EINVAL) return refuse(entry);
      throw write_error(media_folder_ / std::string(name), errno);
    }
    uint64_t copied = 0;
    int code = 0;
    try {
      // The two handlers part by blame: a system_error carries a code and fails the conversion
      // below, any other exception is put down to the entry and costs its clips. system_error must
      // be caught first, being an std::exception itself.
      copied = archive_.copy_to(*index, fd, declared);
    } catch (const std::system_error& e) {
      code = e.code().value();
    } catch (const std::exception&) {
      ::close(fd);
      ::unlink(temporary.c_str());
      return refuse(entry);
    }
    // A write error may show up as late as close(), so its result counts too, unless the copy has
    // already failed with a code of its own.
    if (::close(fd) != 0 && errno != EINTR && code == 0) code = errno;
    if (code != 0) {
      ::unlink(temporary.c_str());
      throw write_error(media_folder_ / std::string(name), code);
    }
    extracted_ += copied;

    auto dot = name.find_last_of('.');
    std::string stem(dot == std::string_view::npos ? name : name.substr(0, dot));
    std::string extension(dot == std::string_view::npos ? std::string_view{} : name.substr(dot));
    std::filesystem::path target = media_folder_ / std::string(name);
    // Numbers go before the extension: if "kick.wav" is taken, "kick (2).wav" is tried, then "kick
    // (3).wav". The rename never replaces, so audio already in the folder stays as it is.
    for (uint64_t n = 2;; ++n) {
      if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST) {
        int code = errno;
        ::unlink(temporary.c_str());
        if (code == ENAMETOOLONG) return refuse(entry);
        throw write_error(target, code);
      }
      target = media_folder_ / (stem + " (" + std::to_string(n) + ")" + extension);
    }
    // Recorded after the rename, so the caller's list holds final names and can be used for
    // removal if the read fails later.
    if (made_) made_->push_back(target);
    return target.string();
  }

  static Error write_error(const std::filesystem::path& file, int code) {
    return Error("writing " + path_text(file), Error(std::system_category().message(code)));
  }

  // Returns none so that callers can warn and give up in one statement; read_clips then skips the
  // clip.
  std::optional<std::string> refuse(const std::string& entry) {
    add_warning(project_,
                "Couldn't take " + to_valid_utf8(entry) + " out of the archive; its clips were left out.");
    return std::nullopt;
  }

  const ZipArchive& archive_;
  std::filesystem::path source_folder_;
  std::filesystem::path media_folder_;
  // A reference, as are the archive and the project: the caller's objects must outlive the reader.
  const MediaExtraction& extraction_;
  ConvertedProject& project_;
  std::vector<std::filesystem::path>* made_;
  // Seconds per beat; the initial value is one beat at 120 beats per minute.
  double beat_ = 0.5;
  std::map<std::string, std::vector<ConvertedClip>> clips_by_track_;
  std::map<std::string, std::string> extracted_files_;
  uint64_t extracted_ = 0;
};

// Before anything is taken out: the audio entries the document names, as their headers declare
// them, must fit under the read's bound and on the media folder's disk.
void check_room_for_audio(const ZipArchive& archive, const XmlElement& root,
                          const std::filesystem::path& media_folder, uint64_t limit) {
  // A set of entry indices, so audio used by several clips is counted once, just as it is
  // extracted once.
  std::set<uint64_t> entries;
  for (const XmlElement* file : root.find_descendants("File")) {
    const std::string* path = file->attr("path");
    if (!path || is(file->attr("external"), "true")) continue;
    if (auto index = archive.find(*path)) entries.insert(*index);
  }
  uint64_t total = 0;
  for (uint64_t index : entries) {
    uint64_t size = archive.stated_size(index);
    // Sticks at limit + 1 once the bound is passed, so adding can't wrap around to a small total:
    // with a limit of 100, 70 and then 40 give 101, and it stays there.
    total = size > limit - std::min(total, limit) ? limit + 1 : total + size;
  }
  if (total > limit) {
    // The total above no longer tells the real amount, so it is summed again for the message, with
    // each size capped at 2^50 to keep a few absurd declarations from wrapping the sum.
    uint64_t declared = 0;
    for (uint64_t index : entries)
      declared += std::min<uint64_t>(archive.stated_size(index), uint64_t{1} << 50);
    throw too_much_audio(declared, limit);
  }
  check_free_space(media_folder, total);
}

std::string project_title(const ZipArchive& archive) {
  try {
    auto index = archive.find("metadata.xml");
    if (!index) return {};
    XmlElement root = read_xml_tree(archive.read(*index, kLimits.member_bytes));
    if (const XmlElement* title = root.child("Title")) return title->text;
  } catch (const std::exception&) {
    // A broken metadata entry only costs the title.
  }
  // An empty title leaves the project's name empty, and run_conversion then takes the source
  // file's stem.
  return {};
}

}  // namespace

ConvertedProject read_dawproject(const std::filesystem::path& source,
                                 const std::filesystem::path& media_folder, const MediaExtraction& extraction,
                                 std::vector<std::filesystem::path>* extracted) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("opening " + path_text(source), Error(std::system_category().message(errno)));
  ZipArchive archive = with_context("not a DAWproject file (zip)", [&] { return ZipArchive(fd); });

  auto project_index = archive.find("project.xml");
  if (!project_index) throw Error("project.xml is missing");
  std::string document =
      with_context("reading project.xml", [&] { return archive.read(*project_index, kLimits.member_bytes); });
  ConvertedProject project;
  project.name = project_title(archive);
  XmlElement root = read_xml_tree(document);
  document = std::string();

  // Copied so that a missing tag can be filled in once and serve the whole read. Reader keeps a
  // reference to this copy, which lives until the function returns.
  MediaExtraction own = extraction;
  if (own.tag.empty()) own.tag = random_hex(6);
  // Must precede the reader, so that audio that doesn't fit is refused before the media folder is
  // touched.
  check_room_for_audio(archive, root, media_folder, own.total_bytes);

  std::filesystem::path folder = source.parent_path();
  if (folder.empty()) folder = ".";
  Reader(archive, folder, media_folder, own, project, extracted).read(root);
  return project;
}

}  // namespace vellora
