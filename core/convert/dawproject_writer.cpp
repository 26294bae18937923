/*
 * Turns a converted project into a DAWproject archive: project XML, a small metadata document and
 * the audio the clips play. A first walk over the track tree writes tracks and channels and hands
 * out ids; a second walk in the same order writes the clips and refers back to those ids. While
 * clips are written, media paths are probed and either given an archive entry name or left as
 * external references. The XML is complete before the archive is opened, and the media files
 * gathered on the way are added last.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "core/audio/audio_header.h"
#include "core/base/text.h"
#include "core/convert/dawproject.h"
#include "core/convert/media_probe.h"
#include "core/convert/xml_writer.h"
#include "core/formats/zip_writer.h"

namespace vellora {
namespace {

// Two texts naming one path, apart from repeated separators, "." steps and a trailing
// separator, give one key.
std::string path_compare_key(std::string_view path) {
  // A leading slash is kept, so "/a/b" and "a/b" stay different keys. ".." is kept as an ordinary
  // component too, because resolving it by text alone could be wrong across symbolic links. For
  // example "/a//b/./c/" becomes "/a/b/c".
  std::string key = !path.empty() && path.front() == '/' ? "/" : "";
  std::size_t i = 0;
  bool first = true;
  // The bound includes path.size(): an empty path or one ending in a slash gets one last round
  // with an empty part, which is skipped. substr accepts a start equal to the size.
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") {
      // The flag is needed because key may already hold the root "/", so an empty key can't stand
      // for "no component yet".
      if (!first) key += '/';
      key += part;
      first = false;
    }
    i = slash + 1;
  }
  return key;
}

// The last component of a media path, or none when it has no file name.
std::string file_name_of(std::string_view path) {
  std::filesystem::path name = std::filesystem::path(std::string(path)).filename();
  std::string text = name.string();
  // A path such as "loops/" or ".." gives no usable name, and an archive entry needs one, so a
  // fixed name stands in. Clashes between such entries are settled in embedded_entry.
  if (text.empty() || text == "." || text == "..") return "audio.wav";
  return text;
}

// The format's integers are 32-bit signed; a larger count from a damaged source is written
// as the largest one rather than as a number no reader of the format accepts.
std::string int_text(uint32_t value) {
  return std::to_string(std::min<uint32_t>(value, std::numeric_limits<int32_t>::max()));
}

// Holds the state of one document while it is written. build() empties the XML writer and moves
// the notes out, so a Builder serves for a single call. It keeps a reference to the project, which
// must outlive it.
class Builder {
 public:
  Builder(const ConvertedProject& project, bool embed) : project_(project), embed_(embed) {}

  DawprojectDocument build() {
    xml_.open_element("Project", {{"version", "1.0"}});
    xml_.empty_element("Application", {{"name", "Vellora"}, {"version", "0.1.0"}});
    xml_.open_element("Transport");
    xml_.empty_element("Tempo", {{"unit", "bpm"},
                                 {"value", format_dawproject_number(project_.tempo)},
                                 {"min", "20"},
                                 {"max", "999"},
                                 {"id", id()},
                                 {"name", "Tempo"}});
    xml_.empty_element("TimeSignature", {{"numerator", int_text(project_.numerator)},
                                         {"denominator", int_text(project_.denominator)},
                                         {"id", id()}});
    xml_.close_element("Transport");

    xml_.open_element("Structure");
    // Both master ids are drawn before any track is written, because top-level channels name the
    // master channel as their destination although the Master track itself comes after them.
    std::string master_track = id();
    std::string master_channel = id();
    write_tracks(project_.tracks, master_channel);
    xml_.open_element(
        "Track",
        {{"contentType", "audio notes"}, {"loaded", "true"}, {"id", master_track}, {"name", "Master"}});
    // A default track supplies the master's mute, solo, pan and volume. The null destination
    // leaves the attribute out, since nothing follows the master.
    write_channel(ConvertedTrack{}, "master", master_channel, nullptr);
    xml_.close_element("Track");
    xml_.close_element("Structure");

    xml_.open_element("Arrangement", {{"id", id()}});
    xml_.open_element("Lanes", {{"timeUnit", "seconds"}, {"id", id()}});
    std::size_t next_track = 0;
    // Must run after write_tracks, which fills track_ids_.
    write_lanes(project_.tracks, next_track);
    xml_.close_element("Lanes");
    if (!project_.markers.empty()) {
      xml_.open_element("Markers", {{"timeUnit", "seconds"}, {"id", id()}});
      bool regions = false;
      for (const Marker& marker : project_.markers) {
        xml_.empty_element("Marker",
                           {{"time", format_dawproject_double(marker.position)}, {"name", marker.name}});
        regions = regions || marker.region_end.has_value();
      }
      xml_.close_element("Markers");
      // The note is added once after the loop, however many regions there are.
      if (regions) note("Regions were written as markers at their start: their ends aren't carried over.");
    }
    xml_.close_element("Arrangement");
    xml_.close_element("Project");

    DawprojectDocument document;
    // Taken only after the Project element is closed. The media list comes out sorted by entry
    // name, because media_ is a map.
    document.xml = xml_.take();
    document.media.assign(media_.begin(), media_.end());
    document.notes = std::move(notes_);
    return document;
  }

 private:
  // Ids count up from "id1" and share one counter across every kind of element, so no two elements
  // get the same one.
  std::string id() { return "id" + std::to_string(++counter_); }

  // Keeps notes in order of first appearance and drops exact repeats.
  void note(std::string text) {
    for (const std::string& seen : notes_) {
      if (seen == text) return;
    }
    notes_.push_back(std::move(text));
  }

  // Writes the tree depth first. Children are nested inside their parent's Track element and
  // routed to its channel, so a group's channel receives the sum of its children.
  void write_tracks(const std::vector<ConvertedTrack>& tracks, const std::string& destination) {
    for (const ConvertedTrack& track : tracks) {
      std::string track_id = id();
      std::string channel_id = id();
      bool group = !track.children.empty();
      // A single MIDI clip is enough to make a track "notes", even beside audio clips. Having
      // children outranks both.
      bool midi = std::any_of(track.clips.begin(), track.clips.end(), [](const ConvertedClip& c) {
        return std::holds_alternative<MidiContent>(c.content);
      });
      XmlAttributes attributes{{"contentType", group  ? "tracks"
                                               : midi ? "notes"
                                                      : "audio"},
                               {"loaded", "true"},
                               {"id", track_id},
                               {"name", track.name}};
      if (track.color) attributes.emplace_back("color", *track.color);
      xml_.open_element("Track", attributes);
      write_channel(track, group ? "submix" : "regular", channel_id, &destination);
      // The id is stored before the recursion, so a parent precedes its children. write_lanes
      // relies on exactly this order.
      track_ids_.push_back(track_id);
      write_tracks(track.children, channel_id);
      xml_.close_element("Track");
    }
  }

  void write_channel(const ConvertedTrack& track, std::string_view role, const std::string& channel_id,
                     const std::string* destination) {
    XmlAttributes attributes{{"audioChannels", "2"}};
    if (destination) attributes.emplace_back("destination", *destination);
    attributes.emplace_back("role", std::string(role));
    attributes.emplace_back("solo", track.solo ? "true" : "false");
    attributes.emplace_back("id", channel_id);
    xml_.open_element("Channel", attributes);
    xml_.empty_element("Mute", {{"value", track.mute ? "true" : "false"}, {"id", id()}, {"name", "Mute"}});
    // Pan runs from -1 to 1 in the project and from 0 to 1 here: -0.5 becomes 0.25 and the centre
    // becomes 0.5. Values outside are clamped to the declared min and max, as is the volume below.
    xml_.empty_element("Pan",
                       {{"unit", "normalized"},
                        {"value", format_dawproject_number(std::clamp((track.pan + 1.0) * 0.5, 0.0, 1.0))},
                        {"min", "0"},
                        {"max", "1"},
                        {"id", id()},
                        {"name", "Pan"}});
    xml_.empty_element("Volume", {{"unit", "linear"},
                                  {"value", format_dawproject_number(std::clamp(track.volume, 0.0, 2.0))},
                                  {"min", "0"},
                                  {"max", "2"},
                                  {"id", id()},
                                  {"name", "Volume"}});
    xml_.close_element("Channel");
  }

  // Track lanes sit side by side in the arrangement's lanes, in the order the tracks were
  // written, so the n-th track visited here is the n-th id handed out above.
  void write_lanes(const std::vector<ConvertedTrack>& tracks, std::size_t& next_track) {
    for (const ConvertedTrack& track : tracks) {
      // The index moves on for tracks without clips as well; otherwise every later lane would
      // point at the wrong track. The vector no longer grows at this stage, so the reference stays
      // valid through the recursion.
      const std::string& track_id = track_ids_[next_track++];
      if (!track.clips.empty()) {
        xml_.open_element("Lanes", {{"track", track_id}, {"id", id()}});
        xml_.open_element("Clips", {{"id", id()}});
        for (const ConvertedClip& clip : track.clips) write_clip(clip);
        xml_.close_element("Clips");
        xml_.close_element("Lanes");
      }
      write_lanes(track.children, next_track);
    }
  }

  void write_clip(const ConvertedClip& clip) {
    XmlAttributes attributes{{"time", format_dawproject_double(clip.position)},
                             {"duration", format_dawproject_double(clip.length)},
                             {"fadeTimeUnit", "seconds"},
                             {"fadeInTime", format_dawproject_double(clip.fade_in)},
                             {"fadeOutTime", format_dawproject_double(clip.fade_out)}};
    // A clip plays unless told otherwise, and the format's stable schema has no "enable" yet:
    // only a muted clip carries it, for the importers that read it.
    if (clip.mute) attributes.emplace_back("enable", "false");
    if (!clip.name.empty()) attributes.emplace_back("name", clip.name);
    if (const auto* midi = std::get_if<MidiContent>(&clip.content)) {
      attributes.emplace_back("contentTimeUnit", "beats");
      attributes.emplace_back("playStart", "0");
      // Position and length stay in seconds, but the content is measured in beats, so the stop is
      // converted: with beats of 0.5 seconds, a 4 second clip stops at 8.
      attributes.emplace_back("playStop",
                              format_dawproject_double(clip.length / beat_seconds(project_.tempo)));
      xml_.open_element("Clip", attributes);
      xml_.open_element("Notes", {{"id", id()}});
      for (const MidiNote& n : midi->notes) {
        std::string velocity = format_dawproject_number(n.velocity);
        xml_.empty_element("Note", {{"time", format_dawproject_number(n.start)},
                                    {"duration", format_dawproject_number(n.duration)},
                                    {"channel", std::to_string(n.channel)},
                                    {"key", std::to_string(n.key)},
                                    {"vel", velocity},
                                    {"rel", velocity}});
      }
      xml_.close_element("Notes");
      xml_.close_element("Clip");
      return;
    }
    const auto& audio = std::get<AudioContent>(clip.content);
    attributes.emplace_back("contentTimeUnit", "seconds");
    attributes.emplace_back("playStart", format_dawproject_double(audio.offset));
    // The play range is counted within the file: an offset of 1.5 and a length of 4 give a range
    // from 1.5 to 5.5.
    attributes.emplace_back("playStop", format_dawproject_double(audio.offset + clip.length));
    xml_.open_element("Clip", attributes);
    const std::optional<MediaFacts>& facts = probe(audio.path);
    // When the probe yields nothing, stereo, the project's sample rate and a duration reaching
    // just to the clip's end stand in, so the range above still fits the declared audio.
    xml_.open_element(
        "Audio",
        {{"channels", facts ? int_text(facts->channels) : "2"},
         {"sampleRate", int_text(facts ? facts->sample_rate : project_.sample_rate)},
         {"duration", format_dawproject_double(facts ? facts->duration : audio.offset + clip.length)},
         {"id", id()}});
    if (auto entry = embedded_entry(audio.path, facts.has_value())) {
      xml_.empty_element("File", {{"path", *entry}});
    } else {
      xml_.empty_element("File", {{"path", audio.path}, {"external", "true"}});
    }
    xml_.close_element("Audio");
    xml_.close_element("Clip");
  }

  const std::optional<MediaFacts>& probe(const std::string& path) {
    // try_emplace inserts an empty result for a new key, and only then is the file probed. A
    // failed probe is remembered as well, so many clips on one unreadable file cost one attempt.
    // Map nodes don't move, so the returned reference survives later insertions.
    auto [at, fresh] = probes_.try_emplace(path_compare_key(path));
    if (fresh) at->second = probe_media(path);
    return at->second;
  }

  // The archive entry for a media path, chosen once per path; none when it stays outside.
  std::optional<std::string> embedded_entry(const std::string& path, bool is_audio) {
    // With embedding off, every file becomes an external reference and no note is made, as this
    // was asked for.
    if (!embed_) return std::nullopt;
    std::string key = path_compare_key(path);
    if (auto known = entries_.find(key); known != entries_.end()) return known->second;
    if (!is_audio) {
      note(not_embedded_note(path));
      // The refusal is stored too, so other clips on this path skip the file checks.
      entries_.emplace(key, std::nullopt);
      return std::nullopt;
    }
    std::string name = file_name_of(path);
    std::string candidate = "audio/" + name;
    // Different files may share a name. The number goes before the last dot: a second "kick.wav"
    // from another folder becomes "audio/kick (2).wav", and a third "audio/kick (3).wav".
    if (archive_names_.count(candidate)) {
      auto dot = name.find_last_of('.');
      std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
      std::string extension = dot == std::string::npos ? "" : name.substr(dot);
      for (uint64_t n = 2;; ++n) {
        candidate = "audio/" + stem + " (" + std::to_string(n) + ")" + extension;
        if (!archive_names_.count(candidate)) break;
      }
    }
    archive_names_.insert(candidate);
    entries_.emplace(key, candidate);
    media_.emplace(candidate, path);
    return candidate;
  }

  // Why a media file stays outside the archive. An audio file whose format Vellora can't read
  // (AAC in .m4a, for one) is named as such, not as missing.
  static std::string not_embedded_note(const std::string& path) {
    std::string shown = to_valid_utf8(path);
    std::error_code error;
    // The error_code overload reports failure through the status instead of throwing, so a bad
    // path leads to a note and not to a failed conversion.
    auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
      return "Couldn't embed " + shown + " (missing): the project refers to it outside the archive.";
    }
    if (std::filesystem::is_regular_file(status) && file_kind(path) == "audio") {
      std::string extension = to_valid_utf8(std::filesystem::path(path).extension().string());
      return "Couldn't embed " + shown + ": audio in the " + extension +
             " format can't be embedded, so the project refers to it outside the archive.";
    }
    return "Couldn't embed " + shown +
           " (unreadable or not audio): the project refers to it outside the archive.";
  }

  const ConvertedProject& project_;
  bool embed_;
  XmlWriter xml_;
  uint32_t counter_ = 0;
  std::vector<std::string> track_ids_;
  std::map<std::string, std::optional<MediaFacts>> probes_;
  // Keyed by path_compare_key. An empty value means the file was refused, while a missing key
  // means it hasn't been decided yet.
  std::map<std::string, std::optional<std::string>> entries_;
  std::set<std::string> archive_names_;
  std::map<std::string, std::string> media_;  // entry name -> media path, sorted by entry name
  std::vector<std::string> notes_;
};

}  // namespace

std::string format_dawproject_number(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "NaN";
  // The longest finite double has 309 digits before the point; with a sign, the point and nine
  // decimals it still fits.
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  if (error != std::errc()) return "0";
  // Fixed notation with nine decimals always contains a point, so stripping zeros stops there and
  // 100 doesn't shrink to 1: "100.000000000" becomes "100." and then "100", while 0.5 becomes
  // "0.5".
  std::string text(buffer, end);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  // Tiny negative values round to "-0.000000000", which the stripping turns into "-0".
  if (text == "-0") text = "0";
  return text;
}

// Differs from format_dawproject_number only in spelling infinity in capitals, as XML Schema's
// double type does.
std::string format_dawproject_double(double value) {
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  return format_dawproject_number(value);
}

DawprojectDocument build_dawproject_xml(const ConvertedProject& project, bool embed_audio) {
  return Builder(project, embed_audio).build();
}

std::string build_dawproject_metadata(const ConvertedProject& project) {
  XmlWriter xml;
  xml.open_element("MetaData");
  xml.text_element("Title", project.name);
  xml.text_element("Comment", "Converted with Vellora");
  xml.close_element("MetaData");
  return xml.take();
}

std::vector<std::string> write_dawproject(const ConvertedProject& project,
                                          const std::filesystem::path& output, bool embed_audio) {
  // Built before the archive is opened, so an exception while building leaves the output path
  // untouched.
  DawprojectDocument document = build_dawproject_xml(project, embed_audio);
  ZipWriter archive(output);
  archive.add("project.xml", std::move(document.xml));
  archive.add("metadata.xml", build_dawproject_metadata(project));
  ZipEntryOptions stored;
  // Audio is stored uncompressed; the two XML entries above use the writer's default options.
  stored.compress = false;
  for (const auto& [entry, path] : document.media) archive.add_file(entry, path, stored);
  archive.finish();
  // The notes are a member of a local, which a plain return would copy, so the move is spelled
  // out.
  return std::move(document.notes);
}

}  // namespace vellora
