#include "core/convert/ableton_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <variant>

#include "core/base/error.h"
#include "core/formats/gzip.h"
#include "core/formats/xml_arena.h"
#include "core/formats/xml_stream.h"
#include "core/parse/xml_sessions.h"

namespace vellora {
namespace {

// The set is read from the element tree of xml_tree.h (a document already in memory) or from
// the arena a streamed read fills; these give both the same face.
std::optional<std::string_view> attr_of(const XmlElement& element, std::string_view name) {
  const std::string* value = element.attr(name);
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

std::optional<std::string_view> attr_of(const ArenaXmlNode& element, std::string_view name) {
  return element.attr(name);
}

// attr_of() of several names at once: a MIDI note is read by four.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> attrs_of(const XmlElement& element,
                                                        const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> values;
  for (std::size_t i = 0; i < N; ++i) values[i] = attr_of(element, names[i]);
  return values;
}

template <std::size_t N>
std::array<std::optional<std::string_view>, N> attrs_of(const ArenaXmlNode& element,
                                                        const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string_view>, N> values;
  element.attrs(names.data(), values.data(), N);
  return values;
}

std::optional<double> number_of(const std::optional<std::string_view>& value) {
  return value ? read_xml_number(*value) : std::nullopt;
}

const std::vector<XmlElement>& children_of(const XmlElement& element) {
  return element.children;
}

ArenaXmlChildren children_of(const ArenaXmlNode& element) {
  return ArenaXmlChildren(element);
}

template <typename E>
std::optional<double> number_attr(const E& element, std::string_view name) {
  return number_of(attr_of(element, name));
}

// Follows the first child of each name and reads the "Value" of the element reached.
template <typename E>
std::optional<double> value_at(const E& element, std::initializer_list<std::string_view> names) {
  const E* at = &element;
  for (std::string_view name : names) {
    at = at->child(name);
    if (!at) return std::nullopt;
  }
  return number_attr(*at, "Value");
}

std::vector<const XmlElement*> descendants_named(const XmlElement& element, std::string_view name) {
  return element.find_descendants(name);
}

std::vector<const ArenaXmlNode*> descendants_named(const ArenaXmlNode& element, std::string_view name) {
  std::vector<const ArenaXmlNode*> found;
  // Pre-order without recursion: the stack holds where to go on once a subtree is done.
  std::vector<const ArenaXmlNode*> after;
  const ArenaXmlNode* at = element.first;
  while (at) {
    if (at->name == name) found.push_back(at);
    if (at->first) {
      after.push_back(at->next);
      at = at->first;
    } else {
      at = at->next;
    }
    while (!at && !after.empty()) {
      at = after.back();
      after.pop_back();
    }
  }
  return found;
}

template <typename E>
std::optional<std::string_view> value_text(const E& parent, std::string_view name) {
  const E* child = parent.child(name);
  return child ? attr_of(*child, "Value") : std::nullopt;
}

template <typename E>
bool value_is(const E& parent, std::string_view name, std::string_view wanted) {
  auto value = value_text(parent, name);
  return value && *value == wanted;
}

// A MIDI key: decimal digits with an optional "+", 0 to 255.
std::optional<uint8_t> midi_key(std::optional<std::string_view> text) {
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

template <typename E>
std::vector<const E*> arrangement_clips(const E& sequencer) {
  std::vector<const E*> clips;
  for (const E* automation : descendants_named(sequencer, "ArrangerAutomation")) {
    const E* events = automation->child("Events");
    if (!events) continue;
    for (const E& clip : children_of(*events)) {
      if (clip.name == "AudioClip" || clip.name == "MidiClip") clips.push_back(&clip);
    }
  }
  return clips;
}

// Sets saved before Live 11 give a sample's place as folder elements and a file name rather
// than a path: RelativePath holds one RelativePathElement per folder (Dir; an empty one is a
// step up), Name the file. Only references counted from the set's own folder or project
// (RelativePathType 1 or 3, or none) are resolved here.
template <typename E>
std::optional<std::string> older_file_reference(const E& file, const std::filesystem::path& base) {
  const E* relative = file.child("RelativePath");
  auto name = value_text(file, "Name");
  if (!relative || !name || name->empty()) return std::nullopt;
  if (auto type = value_text(file, "RelativePathType"); type && *type != "1" && *type != "3") {
    return std::nullopt;
  }
  std::filesystem::path path = base;
  for (const E& element : children_of(*relative)) {
    if (element.name != "RelativePathElement") continue;
    auto dir = attr_of(element, "Dir");
    path /= dir && !dir->empty() ? *dir : std::string_view("..");
  }
  return (path / *name).string();
}

template <typename E>
std::optional<ConvertedClip> audio_clip(const E& clip, const std::filesystem::path& base,
                                        ConvertedProject& project, ClipTiming& timing) {
  double start = value_at(clip, {"CurrentStart"}).value_or(0.0);
  double end = value_at(clip, {"CurrentEnd"}).value_or(start);
  const E* sample = clip.child("SampleRef");
  const E* file = sample ? sample->child("FileRef") : nullptr;
  if (!file) return std::nullopt;
  std::string path;
  auto absolute = value_text(*file, "Path");
  auto relative = value_text(*file, "RelativePath");
  if (absolute && !absolute->empty()) {
    path = *absolute;
  } else if (relative && !relative->empty()) {
    path = relative->front() == '/' || base.empty() ? std::string(*relative) : (base / *relative).string();
  } else if (auto older = older_file_reference(*file, base)) {
    path = std::move(*older);
  } else {
    return std::nullopt;
  }
  bool warped = value_is(clip, "IsWarped", "true");
  double p = value_at(clip, {"Loop", "LoopStart"}).value_or(0.0) +
             value_at(clip, {"Loop", "StartRelative"}).value_or(0.0);

  std::vector<std::pair<double, double>> markers;  // (seconds, beats)
  if (const E* warp_markers = clip.child("WarpMarkers")) {
    for (const E& marker : children_of(*warp_markers)) {
      if (marker.name != "WarpMarker") continue;
      auto [sec_time, beat_time] = attrs_of<2>(marker, {"SecTime", "BeatTime"});
      auto seconds = number_of(sec_time);
      auto beats = number_of(beat_time);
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
  out.name = value_text(clip, "Name").value_or(std::string_view());
  timing.fade_in = value_at(clip, {"Fades", "FadeInLength"}).value_or(0.0);
  timing.fade_out = value_at(clip, {"Fades", "FadeOutLength"}).value_or(0.0);
  out.mute = value_is(clip, "Disabled", "true");
  out.content = AudioContent{std::move(path), 0.0};
  return out;
}

template <typename E>
ConvertedClip midi_clip(const E& clip, ClipTiming& timing) {
  double start = value_at(clip, {"CurrentStart"}).value_or(0.0);
  double end = value_at(clip, {"CurrentEnd"}).value_or(start);
  double loop_start = value_at(clip, {"Loop", "LoopStart"}).value_or(0.0);
  MidiContent midi;
  const E* notes_element = clip.child("Notes");
  const E* key_tracks = notes_element ? notes_element->child("KeyTracks") : nullptr;
  if (key_tracks) {
    for (const E& key_track : children_of(*key_tracks)) {
      if (key_track.name != "KeyTrack") continue;
      uint8_t key = midi_key(value_text(key_track, "MidiKey")).value_or(60);
      const E* events = key_track.child("Notes");
      if (!events) continue;
      for (const E& event : children_of(*events)) {
        if (event.name != "MidiNoteEvent") continue;
        auto [enabled, time, duration, velocity] =
            attrs_of<4>(event, {"IsEnabled", "Time", "Duration", "Velocity"});
        if (enabled && *enabled == "false") continue;
        double t = number_of(time).value_or(0.0) - loop_start;
        if (!(t >= 0.0 && t < end - start)) continue;
        midi.notes.push_back(MidiNote{t, number_of(duration).value_or(0.25),
                                      number_of(velocity).value_or(100.0) / 127.0, key, 0});
      }
    }
  }
  std::stable_sort(midi.notes.begin(), midi.notes.end(),
                   [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
  ConvertedClip out;
  out.name = value_text(clip, "Name").value_or(std::string_view());
  out.mute = value_is(clip, "Disabled", "true");
  timing = ClipTiming{start, end, false, false};
  out.content = std::move(midi);
  return out;
}

// Reads a track with its clips' times still in beats (time_clips turns them into seconds).
template <typename E>
TrackEntry read_track(const E& element, const std::filesystem::path& base, ConvertedProject& project) {
  TrackEntry entry;
  ConvertedTrack& track = entry.track;
  const E* name = element.child("Name");
  auto user = name ? value_text(*name, "UserName") : std::nullopt;
  auto effective = name ? value_text(*name, "EffectiveName") : std::nullopt;
  track.name = user && !user->empty() ? *user : effective ? *effective : "Track";

  const E* chain = element.child("DeviceChain");
  if (const E* mixer = chain ? chain->child("Mixer") : nullptr) {
    track.volume = value_at(*mixer, {"Volume", "Manual"}).value_or(1.0);
    track.pan = value_at(*mixer, {"Pan", "Manual"}).value_or(0.0);
    const E* speaker = mixer->child("Speaker");
    track.mute = speaker && value_is(*speaker, "Manual", "false");
  }
  if (const E* devices = chain ? chain->child("Devices") : nullptr;
      devices && !children_of(*devices).empty()) {
    add_warning(project, notes::kPlugins);
  }
  if (const E* sequencer = chain ? chain->child("MainSequencer") : nullptr) {
    std::vector<const E*> clips = arrangement_clips(*sequencer);
    for (const E* clip : clips) {
      if (clip->name != "AudioClip") continue;
      ClipTiming timing;
      if (auto converted = audio_clip(*clip, base, project, timing)) {
        track.clips.push_back(std::move(*converted));
        entry.timings.push_back(timing);
      }
    }
    for (const E* clip : clips) {
      if (clip->name != "MidiClip") continue;
      ClipTiming timing;
      track.clips.push_back(midi_clip(*clip, timing));
      entry.timings.push_back(timing);
    }
  }
  entry.id = attr_of(element, "Id").value_or(std::string_view());
  entry.group = value_text(element, "TrackGroupId").value_or("-1");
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
template <typename E>
ConvertedProject read_document(const E& root, const std::filesystem::path& base,
                               std::vector<TrackEntry>* streamed, const ConvertedProject* raised) {
  const E* set = root.child("LiveSet");
  if (!set) throw Error("Not a Live set");
  ConvertedProject project;
  add_warning(project, notes::kAbletonBeta);
  const E* main = set->child("MainTrack");
  if (!main) main = set->child("MasterTrack");
  if (main) {
    if (auto tempo = value_at(*main, {"DeviceChain", "Mixer", "Tempo", "Manual"})) {
      project.tempo = *tempo;
    } else if (auto first = value_at(
                   *main, {"DeviceChain", "Mixer", "Tempo", "ArrangerAutomation", "Events", "FloatEvent"})) {
      // Live 8 keeps the tempo only as the first point of its automation.
      project.tempo = *first;
    }
  }
  double spb = beat_seconds(project.tempo);

  if (const E* outer = set->child("Locators")) {
    if (const E* locators = outer->child("Locators")) {
      for (const E& locator : children_of(*locators)) {
        if (locator.name != "Locator") continue;
        project.markers.push_back(
            Marker{std::string(value_text(locator, "Name").value_or(std::string_view())),
                   value_at(locator, {"Time"}).value_or(0.0) * spb, std::nullopt});
      }
    }
  }

  std::vector<TrackEntry> entries;
  if (streamed) {
    if (raised) {
      for (const auto& warning : raised->warnings) add_warning(project, warning);
    }
    entries = std::move(*streamed);
  } else if (const E* tracks = set->child("Tracks")) {
    for (const E& element : children_of(*tracks)) {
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

  // Each track is read into the model as soon as it ends and its elements are given back to
  // the arena, so the memory spent follows the model, not the document. Plug-in states
  // (everything inside a device) are never kept: only that a device is there.
  std::vector<TrackEntry> entries;
  ConvertedProject raised;
  int live_sets = 0;
  int track_lists = 0;
  XmlArena arena;
  XmlArena::Mark track_start;
  auto in_track_list = [](const std::vector<ArenaXmlNode*>& open) {
    return open.size() == 4 && open[2]->name == "LiveSet" && open[3]->name == "Tracks";
  };
  ArenaXmlRules rules;
  rules.keep = [&](const std::vector<ArenaXmlNode*>& open, std::string_view name) {
    if (open.size() == 2 && name == "LiveSet" && ++live_sets > 1) return ArenaXmlKeep::nothing;
    if (open.size() == 3 && open[2]->name == "LiveSet" && name == "Tracks" && ++track_lists > 1)
      return ArenaXmlKeep::nothing;
    if (open.back()->name == "Devices") return ArenaXmlKeep::name_only;
    if (in_track_list(open) && is_track_element(name)) track_start = arena.mark();
    return ArenaXmlKeep::whole;
  };
  rules.take = [&](ArenaXmlNode& element, const std::vector<ArenaXmlNode*>& open) {
    if (!in_track_list(open) || !is_track_element(element.name)) return false;
    entries.push_back(read_track(element, path.parent_path(), raised));
    arena.rewind(track_start);
    return true;
  };
  const ArenaXmlNode* root = source.run([&] { return &read_arena_xml_streamed(reader, arena, rules); });
  return read_document(*root, path.parent_path(), &entries, &raised);
}

}  // namespace vellora
