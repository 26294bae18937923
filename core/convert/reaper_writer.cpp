#include "core/convert/reaper_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/formats/rpp.h"

namespace vellora {
namespace {

constexpr int64_t kTicksPerQuarter = 960;

// GUIDs drawn from the system's random source a few hundred at a time: a large project has
// one per item, and a call to the source for each was a good part of the writing time.
class Guids {
 public:
  void append(std::string& out) {
    if (used_ == bytes_.size()) {
      bytes_ = random_bytes(16 * 256);
      used_ = 0;
    }
    std::string id = uuid_v4(std::span<const uint8_t, 16>(bytes_.data() + used_, 16));
    used_ += 16;
    out += '{';
    for (char c : id) out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    out += '}';
  }
  std::string next() {
    std::string out;
    append(out);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t used_ = 0;
};

void append_number(std::string& out, double value) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) {
    out += '0';
    return;
  }
  out.append(buffer, end);
}

void append_integer(std::string& out, int64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;  // 24 characters hold every 64-bit integer
  out.append(buffer, end);
}

// Appends text and numbers to the project's text in the order they are streamed in.
struct Line {
  std::string& out;
  Line& operator<<(std::string_view text) {
    out.append(text);
    return *this;
  }
  Line& operator<<(char c) {
    out += c;
    return *this;
  }
  Line& operator<<(double value) {
    append_number(out, value);
    return *this;
  }
  Line& operator<<(int64_t value) {
    append_integer(out, value);
    return *this;
  }
};

// Names go on one line: the quoting turns control characters into blanks.
std::string quoted_name(std::string_view name) {
  return quote_rpp_string(to_valid_utf8(name));
}

std::string quoted_path(std::string_view path) {
  if (path.find_first_of("\r\n") != std::string_view::npos) {
    throw Error("Can't write the media path \"" + to_valid_utf8(path) +
                "\" into a REAPER project: it holds a line break");
  }
  return quote_rpp_string(to_valid_utf8(path));
}

// Rounds halves away from zero; saturates beyond the 64-bit range; not a number is 0.
int64_t round_ticks(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

std::optional<uint32_t> peakcol_value(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  std::string_view text = *color;
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return std::nullopt;
  uint32_t rgb = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    char c = text[i];
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    rgb = rgb * 16 + static_cast<uint32_t>(digit);
  }
  uint32_t red = rgb >> 16, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
  return 0x1000000u + blue * 65536u + green * 256u + red;
}

std::string source_type(std::string_view path) {
  std::string_view name =
      path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "WAVE";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "mp3") return "MP3";
  if (ext == "ogg") return "VORBIS";
  if (ext == "flac") return "FLAC";
  if (ext == "opus") return "OPUS";
  return "WAVE";
}

const char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, uint8_t byte) {
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void write_midi_events(std::string& out, const ConvertedClip& clip, const MidiContent& midi, double tempo) {
  struct Event {
    int64_t tick;
    bool on;
    uint8_t status, key, velocity;
  };
  std::vector<Event> events;
  events.reserve(midi.notes.size() * 2);
  for (const MidiNote& note : midi.notes) {
    int64_t on = round_ticks(note.start * kTicksPerQuarter);
    int64_t off = round_ticks((note.start + note.duration) * kTicksPerQuarter);
    if (off <= on) off = on == std::numeric_limits<int64_t>::max() ? on : on + 1;
    auto velocity = static_cast<uint8_t>(std::clamp<int64_t>(round_ticks(note.velocity * 127.0), 1, 127));
    uint8_t channel = note.channel & 0x0F;
    events.push_back(Event{on, true, static_cast<uint8_t>(0x90 | channel), note.key, velocity});
    events.push_back(Event{off, false, static_cast<uint8_t>(0x80 | channel), note.key, 0});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.on != b.on) return !a.on;
    return a.key < b.key;
  });
  int64_t previous = 0;
  for (const Event& e : events) {
    out += "        E ";
    append_integer(out, saturating_sub(e.tick, previous));
    out += ' ';
    append_hex(out, e.status);
    out += ' ';
    append_hex(out, e.key);
    out += ' ';
    append_hex(out, e.velocity);
    out += '\n';
    previous = e.tick;
  }
  int64_t length_ticks = round_ticks(clip.length / beat_seconds(tempo) * kTicksPerQuarter);
  int64_t last = events.empty() ? 0 : events.back().tick;
  Line{out} << "        E " << std::max<int64_t>(0, saturating_sub(length_ticks, last)) << " b0 7b 00\n";
}

void write_item(std::string& out, const ConvertedClip& clip, double tempo, Guids& guids) {
  Line{out} << "    <ITEM\n      POSITION " << clip.position << "\n      LENGTH " << clip.length
            << "\n      FADEIN 1 " << clip.fade_in << " 0 1 0 0 0\n      FADEOUT 1 " << clip.fade_out
            << " 0 1 0 0 0\n      MUTE " << (clip.mute ? '1' : '0') << " 0\n      IGUID ";
  guids.append(out);
  Line{out} << "\n      NAME " << quoted_name(clip.name) << '\n';
  if (const auto* audio = std::get_if<AudioContent>(&clip.content)) {
    Line{out} << "      SOFFS " << audio->offset << "\n      <SOURCE " << source_type(audio->path)
              << "\n        FILE " << quoted_path(audio->path) << "\n      >\n";
  } else {
    out += "      SOFFS 0\n";
    out += "      <SOURCE MIDI\n";
    out += "        HASDATA 1 960 QN\n";
    write_midi_events(out, clip, std::get<MidiContent>(clip.content), tempo);
    out += "      >\n";
  }
  out += "    >\n";
}

void write_track(std::string& out, const ConvertedTrack& track, int mode, int64_t change, double tempo,
                 Guids& guids) {
  out += "  <TRACK ";
  guids.append(out);
  Line{out} << "\n    NAME " << quoted_name(track.name) << '\n';
  if (auto peakcol = peakcol_value(track.color)) Line{out} << "    PEAKCOL " << int64_t{*peakcol} << '\n';
  Line{out} << "    VOLPAN " << track.volume << ' ' << track.pan << " -1 -1 1\n    MUTESOLO "
            << (track.mute ? '1' : '0') << ' ' << (track.solo ? '2' : '0') << " 0\n    ISBUS "
            << int64_t{mode} << ' ' << change << '\n';
  for (const ConvertedClip& clip : track.clips) write_item(out, clip, tempo, guids);
  out += "  >\n";
}

// REAPER has no nested TRACK blocks: a folder opens with ISBUS 1 1 and its last member
// closes it (and as many enclosing folders as end with it) with ISBUS 2 and a negative change.
void write_rpp_tracks(std::string& out, const std::vector<ConvertedTrack>& tracks, int64_t closing,
                      double tempo, Guids& guids) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const ConvertedTrack& track = tracks[i];
    bool last = i + 1 == tracks.size();
    if (!track.children.empty()) {
      write_track(out, track, 1, 1, tempo, guids);
      write_rpp_tracks(out, track.children, last ? closing - 1 : -1, tempo, guids);
    } else if (last && closing < 0) {
      write_track(out, track, 2, closing, tempo, guids);
    } else {
      write_track(out, track, 0, 0, tempo, guids);
    }
  }
}

// A generous guess at the text's length: reserved up front, it spares the copies of a string
// that doubles its way to a few hundred megabytes, and the pages never written aren't touched.
std::size_t expected_size(const std::vector<ConvertedTrack>& tracks) {
  std::size_t bytes = 0;
  for (const ConvertedTrack& track : tracks) {
    bytes += 200 + track.name.size() + expected_size(track.children);
    for (const ConvertedClip& clip : track.clips) {
      bytes += 400 + clip.name.size();
      if (const auto* midi = std::get_if<MidiContent>(&clip.content)) bytes += midi->notes.size() * 64;
      if (const auto* audio = std::get_if<AudioContent>(&clip.content)) bytes += audio->path.size();
    }
  }
  return bytes;
}

}  // namespace

std::string format_rpp_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string write_reaper_project(const ConvertedProject& project, int64_t now) {
  std::string out;
  out.reserve(1024 + project.markers.size() * 128 + expected_size(project.tracks));
  Guids guids;
  out += "<REAPER_PROJECT 0.1 \"7.0\" " + std::to_string(now) + "\n";
  out += "  TEMPO " + format_rpp_number(project.tempo) + " " + std::to_string(project.numerator) + " " +
         std::to_string(project.denominator) + "\n";
  out += "  SAMPLERATE " + std::to_string(project.sample_rate) + " 1 0\n";
  out += "  RECORD_PATH \"Media\" \"\"\n";
  std::size_t number = 0;
  for (const Marker& marker : project.markers) {
    std::string id = std::to_string(++number);
    if (marker.region_end) {
      out += "  MARKER " + id + " " + format_rpp_number(marker.position) + " " + quoted_name(marker.name) +
             " 1 0 1 R " + guids.next() + " 0\n";
      out += "  MARKER " + id + " " + format_rpp_number(*marker.region_end) + " \"\" 1\n";
    } else {
      out += "  MARKER " + id + " " + format_rpp_number(marker.position) + " " + quoted_name(marker.name) +
             " 0 0 1 B " + guids.next() + " 0\n";
    }
  }
  write_rpp_tracks(out, project.tracks, 0, project.tempo, guids);
  out += ">\n";
  return out;
}

}  // namespace vellora
