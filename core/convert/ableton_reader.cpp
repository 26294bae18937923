#include "core/convert/ableton_reader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/base/error.h"
#include "core/formats/gzip.h"
#include "core/formats/xml_stream.h"
#include "core/parse/xml_sessions.h"

namespace vellora {
namespace {

const std::string* value_text(const XmlElement& parent, std::string_view name) {
  const XmlElement* child = parent.child(name);
  return child ? child->attr("Value") : nullptr;
}

bool value_is(const XmlElement& parent, std::string_view name, std::string_view wanted) {
  const std::string* value = value_text(parent, name);
  return value && *value == wanted;
}

// A MIDI key: decimal digits with an optional "+", 0 to 255.
std::optional<uint8_t> midi_key(const std::string* text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

// A clip's times as the set gives them, in beats where Live counts beats, turned into seconds
// once the tempo is known: the tempo stands after the tracks in a set, and a streamed read
// converts each track as it ends.
struct ClipTiming {
  double start = 0;  // beats
  double end = 0;    // beats
  bool audio = false;
  bool warped = false;
  double fade_in = 0, fade_out = 0;  // beats when warped, else seconds
  // The offset into the audio: `offset_seconds + offset_beats * seconds per beat`, or
  // `offset_seconds` alone when the beats play no part.
  double offset_seconds = 0, offset_beats = 0;
  bool offset_in_beats = false;
};

bool is_track_element(std::string_view name) {
  return name == "AudioTrack" || name == "MidiTrack" || name == "GroupTrack";
}

struct TrackEntry {
  std::string id;
  std::string group;
  ConvertedTrack track;
  std::vector<ClipTiming> timings;  // one per clip of `track`, in order
};

// Gives the entry's clips their times in seconds.
void time_clips(TrackEntry& entry, double spb) {
  for (std::size_t i = 0; i < entry.timings.size() && i < entry.track.clips.size(); ++i) {
    const ClipTiming& t = entry.timings[i];
    ConvertedClip& clip = entry.track.clips[i];
    clip.position = t.start * spb;
    clip.length = (t.end - t.start) * spb;
    if (!t.audio) continue;
    clip.fade_in = t.warped ? t.fade_in * spb : t.fade_in;
    clip.fade_out = t.warped ? t.fade_out * spb : t.fade_out;
    if (auto* content = std::get_if<AudioContent>(&clip.content)) {
      double offset = t.offset_in_beats ? t.offset_seconds + t.offset_beats * spb : t.offset_seconds;
      content->offset = std::max(offset, 0.0);
    }
  }
  entry.timings.clear();
}

std::vector<const XmlElement*> arrangement_clips(const XmlElement& sequencer) {
  std::vector<const XmlElement*> clips;
  for (const XmlElement* automation : sequencer.find_descendants("ArrangerAutomation")) {
    const XmlElement* events = automation->child("Events");
    if (!events) continue;
    for (const XmlElement& clip : events->children) {
      if (clip.name == "AudioClip" || clip.name == "MidiClip") clips.push_back(&clip);
    }
  }
  return clips;
}

// Sets saved before Live 11 give a sample's place as folder elements and a file name rather
// than a path: RelativePath holds one RelativePathElement per folder (Dir; an empty one is a
// step up), Name the file. Only references counted from the set's own folder or project
// (RelativePathType 1 or 3, or none) are resolved here.
std::optional<std::string> older_file_reference(const XmlElement& file, const std::filesystem::path& base) {
  const XmlElement* relative = file.child("RelativePath");
  const std::string* name = value_text(file, "Name");
  if (!relative || !name || name->empty()) return std::nullopt;
  if (const std::string* type = value_text(file, "RelativePathType"); type && *type != "1" && *type != "3") {
    return std::nullopt;
  }
  std::filesystem::path path = base;
  for (const XmlElement& element : relative->children) {
    if (element.name != "RelativePathElement") continue;
    const std::string* dir = element.attr("Dir");
    path /= dir && !dir->empty() ? *dir : std::string("..");
  }
  return (path / *name).string();
}

std::optional<ConvertedClip> audio_clip(const XmlElement& clip, const std::filesystem::path& base,
                                        ConvertedProject& project, ClipTiming& timing) {
  double start = clip.value_at_path({"CurrentStart"}).value_or(0.0);
  double end = clip.value_at_path({"CurrentEnd"}).value_or(start);
  const XmlElement* sample = clip.child("SampleRef");
  const XmlElement* file = sample ? sample->child("FileRef") : nullptr;
  if (!file) return std::nullopt;
  std::string path;
  const std::string* absolute = value_text(*file, "Path");
  const std::string* relative = value_text(*file, "RelativePath");
  if (absolute && !absolute->empty()) {
    path = *absolute;
  } else if (relative && !relative->empty()) {
    path = relative->front() == '/' || base.empty() ? *relative : (base / *relative).string();
  } else if (auto older = older_file_reference(*file, base)) {
    path = std::move(*older);
  } else {
    return std::nullopt;
  }
  bool warped = value_is(clip, "IsWarped", "true");
  double p = clip.value_at_path({"Loop", "LoopStart"}).value_or(0.0) +
             clip.value_at_path({"Loop", "StartRelative"}).value_or(0.0);

  std::vector<std::pair<double, double>> markers;  // (seconds, beats)
  if (const XmlElement* warp_markers = clip.child("WarpMarkers")) {
    for (const XmlElement& marker : warp_markers->children) {
      if (marker.name != "WarpMarker") continue;
      auto seconds = marker.attr_number("SecTime");
      auto beats = marker.attr_number("BeatTime");
      if (seconds && beats) markers.emplace_back(*seconds, *beats);
    }
  }
  std::size_t n = markers.size();
  timing = ClipTiming{start, end, true, warped};
  if (!warped) {
    timing.offset_seconds = p;
  } else if (n == 0) {
    timing.offset_beats = p;
    timing.offset_in_beats = true;
  } else if (n == 1) {
    timing.offset_seconds = markers[0].first;
    timing.offset_beats = p - markers[0].second;
    timing.offset_in_beats = true;
  } else {
    std::size_t i = n - 2;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (markers[k + 1].second >= p) {
        i = k;
        break;
      }
    }
    double beats = markers[i + 1].second - markers[i].second;
    if (std::fabs(beats) > 1e-9) {
      double slope = (markers[i + 1].first - markers[i].first) / beats;
      timing.offset_seconds = markers[i].first + (p - markers[i].second) * slope;
    } else {
      // Two markers on one beat give no slope: the tempo's own stands in.
      timing.offset_seconds = markers[i].first;
      timing.offset_beats = p - markers[i].second;
      timing.offset_in_beats = true;
    }
    if (n >= 3) add_warning(project, notes::kWarped);
  }

  ConvertedClip out;
  out.name = value_text(clip, "Name") ? *value_text(clip, "Name") : std::string();
  timing.fade_in = clip.value_at_path({"Fades", "FadeInLength"}).value_or(0.0);
  timing.fade_out = clip.value_at_path({"Fades", "FadeOutLength"}).value_or(0.0);
  out.mute = value_is(clip, "Disabled", "true");
  out.content = AudioContent{std::move(path), 0.0};
  return out;
}

ConvertedClip midi_clip(const XmlElement& clip, ClipTiming& timing) {
  double start = clip.value_at_path({"CurrentStart"}).value_or(0.0);
  double end = clip.value_at_path({"CurrentEnd"}).value_or(start);
  double loop_start = clip.value_at_path({"Loop", "LoopStart"}).value_or(0.0);
  MidiContent midi;
  const XmlElement* notes_element = clip.child("Notes");
  const XmlElement* key_tracks = notes_element ? notes_element->child("KeyTracks") : nullptr;
  if (key_tracks) {
    for (const XmlElement& key_track : key_tracks->children) {
      if (key_track.name != "KeyTrack") continue;
      uint8_t key = midi_key(value_text(key_track, "MidiKey")).value_or(60);
      const XmlElement* events = key_track.child("Notes");
      if (!events) continue;
      for (const XmlElement& event : events->children) {
        if (event.name != "MidiNoteEvent") continue;
        const std::string* enabled = event.attr("IsEnabled");
        if (enabled && *enabled == "false") continue;
        double t = event.attr_number("Time").value_or(0.0) - loop_start;
        if (!(t >= 0.0 && t < end - start)) continue;
        midi.notes.push_back(MidiNote{t, event.attr_number("Duration").value_or(0.25),
                                      event.attr_number("Velocity").value_or(100.0) / 127.0, key, 0});
      }
    }
  }
  std::stable_sort(midi.notes.begin(), midi.notes.end(),
                   [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
  ConvertedClip out;
  out.name = value_text(clip, "Name") ? *value_text(clip, "Name") : std::string();
  out.mute = value_is(clip, "Disabled", "true");
  timing = ClipTiming{start, end, false, false};
  out.content = std::move(midi);
  return out;
}

// Reads a track with its clips' times still in beats (time_clips turns them into seconds).
TrackEntry read_track(const XmlElement& element, const std::filesystem::path& base,
                      ConvertedProject& project) {
  TrackEntry entry;
  ConvertedTrack& track = entry.track;
  const XmlElement* name = element.child("Name");
  const std::string* user = name ? value_text(*name, "UserName") : nullptr;
  const std::string* effective = name ? value_text(*name, "EffectiveName") : nullptr;
  track.name = user && !user->empty() ? *user : effective ? *effective : "Track";

  const XmlElement* chain = element.child("DeviceChain");
  if (const XmlElement* mixer = chain ? chain->child("Mixer") : nullptr) {
    track.volume = mixer->value_at_path({"Volume", "Manual"}).value_or(1.0);
    track.pan = mixer->value_at_path({"Pan", "Manual"}).value_or(0.0);
    const XmlElement* speaker = mixer->child("Speaker");
    track.mute = speaker && value_is(*speaker, "Manual", "false");
  }
  if (const XmlElement* devices = chain ? chain->child("Devices") : nullptr;
      devices && !devices->children.empty()) {
    add_warning(project, notes::kPlugins);
  }
  if (const XmlElement* sequencer = chain ? chain->child("MainSequencer") : nullptr) {
    std::vector<const XmlElement*> clips = arrangement_clips(*sequencer);
    for (const XmlElement* clip : clips) {
      if (clip->name != "AudioClip") continue;
      ClipTiming timing;
      if (auto converted = audio_clip(*clip, base, project, timing)) {
        track.clips.push_back(std::move(*converted));
        entry.timings.push_back(timing);
      }
    }
    for (const XmlElement* clip : clips) {
      if (clip->name != "MidiClip") continue;
      ClipTiming timing;
      track.clips.push_back(midi_clip(*clip, timing));
      entry.timings.push_back(timing);
    }
  }
  const std::string* id = element.attr("Id");
  entry.id = id ? *id : std::string();
  const std::string* group = value_text(element, "TrackGroupId");
  entry.group = group ? *group : "-1";
  return entry;
}

// Builds the track tree from each track's group id without recursion. A track is placed
// once at most: ids that repeat or groups that form a loop can't make it loop, and a
// track that no chain from the top level reaches is put at the top level.
std::vector<ConvertedTrack> group_tracks(std::vector<TrackEntry> entries) {
  std::unordered_map<std::string, std::size_t> first_with_id;
  for (std::size_t i = 0; i < entries.size(); ++i) first_with_id.try_emplace(entries[i].id, i);
  std::vector<std::vector<std::size_t>> members(entries.size());
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto parent = entries[i].group == "-1" ? first_with_id.end() : first_with_id.find(entries[i].group);
    if (parent == first_with_id.end()) {
      roots.push_back(i);
    } else {
      members[parent->second].push_back(i);
    }
  }
  // Only the first track with an id gathers that id's members; later namesakes have none.
  std::vector<bool> placed(entries.size(), false);
  std::vector<std::size_t> depth(entries.size(), 0);
  std::vector<std::size_t> order;  // every placed entry, parents before their members
  std::vector<std::ptrdiff_t> parent_of(entries.size(), -1);
  auto place_from = [&](std::size_t start) {
    std::vector<std::size_t> stack{start};
    placed[start] = true;
    while (!stack.empty()) {
      std::size_t at = stack.back();
      stack.pop_back();
      order.push_back(at);
      for (std::size_t member : members[at]) {
        if (placed[member]) continue;
        placed[member] = true;
        bool too_deep = depth[at] + 1 >= kMaxTrackDepth;
        parent_of[member] = too_deep ? parent_of[at] : static_cast<std::ptrdiff_t>(at);
        depth[member] = too_deep ? depth[at] : depth[at] + 1;
        stack.push_back(member);
      }
    }
  };
  for (std::size_t root : roots) place_from(root);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (placed[i]) continue;
    roots.push_back(i);
    place_from(i);
  }
  // Members move into their parents deepest first, so each child is complete when it moves.
  std::vector<std::vector<std::size_t>> children(entries.size());
  std::vector<std::size_t> top;
  std::vector<bool> is_root(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (parent_of[i] >= 0) {
      children[static_cast<std::size_t>(parent_of[i])].push_back(i);
    } else {
      is_root[i] = true;
    }
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::size_t at = *it;
    for (std::size_t child : children[at])
      entries[at].track.children.push_back(std::move(entries[child].track));
  }
  std::vector<ConvertedTrack> tracks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (is_root[i]) tracks.push_back(std::move(entries[i].track));
  }
  return tracks;
}

// Reads the set from its document element. The tracks come from the tree, or, for a streamed
// read, from `streamed`: read as each one ended, with the warnings they raised in `raised`.
ConvertedProject read_document(const XmlElement& root, const std::filesystem::path& base,
                               std::vector<TrackEntry>* streamed, const ConvertedProject* raised) {
  const XmlElement* set = root.child("LiveSet");
  if (!set) throw Error("Not a Live set");
  ConvertedProject project;
  add_warning(project, notes::kAbletonBeta);
  const XmlElement* main = set->child("MainTrack");
  if (!main) main = set->child("MasterTrack");
  if (main) {
    if (auto tempo = main->value_at_path({"DeviceChain", "Mixer", "Tempo", "Manual"})) {
      project.tempo = *tempo;
    } else if (auto first = main->value_at_path(
                   {"DeviceChain", "Mixer", "Tempo", "ArrangerAutomation", "Events", "FloatEvent"})) {
      // Live 8 keeps the tempo only as the first point of its automation.
      project.tempo = *first;
    }
  }
  double spb = beat_seconds(project.tempo);

  if (const XmlElement* outer = set->child("Locators")) {
    if (const XmlElement* locators = outer->child("Locators")) {
      for (const XmlElement& locator : locators->children) {
        if (locator.name != "Locator") continue;
        const std::string* name = value_text(locator, "Name");
        project.markers.push_back(Marker{name ? *name : std::string(),
                                         locator.value_at_path({"Time"}).value_or(0.0) * spb, std::nullopt});
      }
    }
  }

  std::vector<TrackEntry> entries;
  if (streamed) {
    if (raised) {
      for (const auto& warning : raised->warnings) add_warning(project, warning);
    }
    entries = std::move(*streamed);
  } else if (const XmlElement* tracks = set->child("Tracks")) {
    for (const XmlElement& element : tracks->children) {
      if (!is_track_element(element.name)) continue;
      entries.push_back(read_track(element, base, project));
    }
  }
  for (auto& entry : entries) time_clips(entry, spb);
  project.tracks = group_tracks(std::move(entries));
  return project;
}

}  // namespace

ConvertedProject read_ableton_document(const XmlElement& root, const std::filesystem::path& base) {
  return read_document(root, base, nullptr, nullptr);
}

ConvertedProject read_ableton_set(const std::filesystem::path& path, std::size_t max_bytes) {
  GzipLimitedSource source(
      path, kDamagedLiveSet, max_bytes,
      Error("decompressing the Live set",
            Error("the Live set is larger than " + std::to_string(max_bytes) + " bytes uncompressed")));
  XmlStreamReader reader([&](char* buffer, std::size_t capacity) { return source.read(buffer, capacity); });

  // Each track is read into the model as soon as it ends and its elements are let go, so the
  // memory spent follows the model, not the document. Plug-in states (everything inside a
  // device) are never kept: only that a device is there.
  std::vector<TrackEntry> entries;
  ConvertedProject raised;
  int live_sets = 0;
  int track_lists = 0;
  XmlTreeStreamRules rules;
  rules.keep = [&](const std::vector<XmlElement>& open, std::string_view name) {
    if (open.size() == 2 && name == "LiveSet" && ++live_sets > 1) return XmlKeep::nothing;
    if (open.size() == 3 && open[2].name == "LiveSet" && name == "Tracks" && ++track_lists > 1)
      return XmlKeep::nothing;
    if (open.back().name == "Devices") return XmlKeep::name_only;
    return XmlKeep::whole;
  };
  rules.take = [&](XmlElement& element, const std::vector<XmlElement>& open) {
    if (open.size() != 4 || open[2].name != "LiveSet" || open[3].name != "Tracks") return false;
    if (!is_track_element(element.name)) return false;
    entries.push_back(read_track(element, path.parent_path(), raised));
    return true;
  };
  XmlElement root = source.run([&] { return read_xml_tree_streamed(reader, rules); });
  return read_document(root, path.parent_path(), &entries, &raised);
}

}  // namespace vellora
