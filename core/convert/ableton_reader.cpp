#include "core/convert/ableton_reader.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/base/error.h"
#include "core/formats/gzip.h"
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

struct TrackEntry {
  std::string id;
  std::string group;
  ConvertedTrack track;
};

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

std::optional<ConvertedClip> audio_clip(const XmlElement& clip, double spb, const std::filesystem::path& base,
                                        ConvertedProject& project) {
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
  double offset;
  std::size_t n = markers.size();
  if (!warped) {
    offset = p;
  } else if (n == 0) {
    offset = p * spb;
  } else if (n == 1) {
    offset = markers[0].first + (p - markers[0].second) * spb;
  } else {
    std::size_t i = n - 2;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (markers[k + 1].second >= p) {
        i = k;
        break;
      }
    }
    double beats = markers[i + 1].second - markers[i].second;
    double slope = std::fabs(beats) > 1e-9 ? (markers[i + 1].first - markers[i].first) / beats : spb;
    offset = markers[i].first + (p - markers[i].second) * slope;
    if (n >= 3) add_warning(project, notes::kWarped);
  }

  ConvertedClip out;
  out.name = value_text(clip, "Name") ? *value_text(clip, "Name") : std::string();
  double fade_in = clip.value_at_path({"Fades", "FadeInLength"}).value_or(0.0);
  double fade_out = clip.value_at_path({"Fades", "FadeOutLength"}).value_or(0.0);
  out.fade_in = warped ? fade_in * spb : fade_in;
  out.fade_out = warped ? fade_out * spb : fade_out;
  out.mute = value_is(clip, "Disabled", "true");
  out.position = start * spb;
  out.length = (end - start) * spb;
  out.content = AudioContent{std::move(path), std::max(offset, 0.0)};
  return out;
}

ConvertedClip midi_clip(const XmlElement& clip, double spb) {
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
  out.position = start * spb;
  out.length = (end - start) * spb;
  out.content = std::move(midi);
  return out;
}

TrackEntry read_track(const XmlElement& element, double spb, const std::filesystem::path& base,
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
      if (auto converted = audio_clip(*clip, spb, base, project))
        track.clips.push_back(std::move(*converted));
    }
    for (const XmlElement* clip : clips) {
      if (clip->name == "MidiClip") track.clips.push_back(midi_clip(*clip, spb));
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

}  // namespace

ConvertedProject read_ableton_document(const XmlElement& root, const std::filesystem::path& base) {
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
  if (const XmlElement* tracks = set->child("Tracks")) {
    for (const XmlElement& element : tracks->children) {
      if (element.name != "AudioTrack" && element.name != "MidiTrack" && element.name != "GroupTrack")
        continue;
      entries.push_back(read_track(element, spb, base, project));
    }
  }
  project.tracks = group_tracks(std::move(entries));
  return project;
}

ConvertedProject read_ableton_set(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string xml = gunzip_file(path, max_bytes, kDamagedLiveSet);
  if (xml.size() > max_bytes) {
    throw Error("decompressing the Live set",
                Error("the Live set is larger than " + std::to_string(max_bytes) + " bytes uncompressed"));
  }
  XmlElement root = read_xml_tree(xml);
  xml = std::string();
  return read_ableton_document(root, path.parent_path());
}

}  // namespace vellora
