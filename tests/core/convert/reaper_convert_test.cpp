#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/convert/reaper_reader.h"
#include "core/convert/reaper_writer.h"

namespace vellora {
namespace {

ConvertedProject read(std::string_view text) {
  return read_reaper_project(text, "/songs/demo");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  for (std::string& line : lines_of(text)) {
    if (line.find_first_not_of(' ') != std::string::npos &&
        line.substr(line.find_first_not_of(' ')).rfind(prefix, 0) == 0)
      out.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return out;
}

TEST(ReaperConvertReader, ProjectHeaderValues) {
  struct Case {
    std::string tempo_line;
    double tempo;
    uint32_t numerator, denominator;
  };
  for (const Case& c : std::vector<Case>{{"TEMPO 128", 128, 4, 4},
                                         {"TEMPO 90 7 8", 90, 7, 8},
                                         {"TEMPO fast 3 x", 120, 3, 4},
                                         {"TEMPO 100 -3 +8", 100, 4, 8}}) {
    ConvertedProject p = read("<REAPER_PROJECT 0.1\n  " + c.tempo_line + "\n  SAMPLERATE 44100.9 0 0\n>\n");
    EXPECT_EQ(p.tempo, c.tempo) << c.tempo_line;
    EXPECT_EQ(p.numerator, c.numerator) << c.tempo_line;
    EXPECT_EQ(p.denominator, c.denominator) << c.tempo_line;
    EXPECT_EQ(p.sample_rate, 44100u);
  }
  ConvertedProject empty = read("no blocks here\nat all\n");
  EXPECT_EQ(empty, ConvertedProject{});
}

// Only numbers in the usual decimal notation count; anything else takes the default.
TEST(ReaperConvertReader, NumbersOutsideDecimalNotationTakeTheDefault) {
  for (std::string bad : {"nan", "NaN", "inf", "-inf", "Infinity", "1e400", "-1e400", "0x10", "nan(1)"}) {
    ConvertedProject p =
        read("<REAPER_PROJECT\n  TEMPO " + bad + " 3 4\n  SAMPLERATE " + bad + "\n  <TRACK\n    VOLPAN " +
             bad + " " + bad + "\n    <ITEM\n      POSITION " + bad + "\n      LENGTH 2\n      FADEIN 1 " +
             bad + "\n      <SOURCE WAVE\n        FILE a.wav\n      >\n    >\n  >\n>\n");
    SCOPED_TRACE(bad);
    EXPECT_EQ(p.tempo, 120.0);
    EXPECT_EQ(p.sample_rate, 48000u);
    ASSERT_EQ(p.tracks.size(), 1u);
    EXPECT_EQ(p.tracks[0].volume, 1.0);
    EXPECT_EQ(p.tracks[0].pan, 0.0);
    ASSERT_EQ(p.tracks[0].clips.size(), 1u);
    EXPECT_EQ(p.tracks[0].clips[0].position, 0.0);
    EXPECT_EQ(p.tracks[0].clips[0].fade_in, 0.0);
  }
  ConvertedProject good = read("<REAPER_PROJECT\n  TEMPO 1.25e2\n  SAMPLERATE 4.41e4\n>\n");
  EXPECT_EQ(good.tempo, 125.0);
  EXPECT_EQ(good.sample_rate, 44100u);
}

TEST(ReaperConvertReader, TempoEnvelopeAndPerTrackNotesAreRaisedOnce) {
  ConvertedProject one_point = read("<REAPER_PROJECT\n<TEMPOENVEX\nPT 0 120\n>\n>\n");
  EXPECT_TRUE(one_point.warnings.empty());
  ConvertedProject p = read(R"(<REAPER_PROJECT
  <TEMPOENVEX
    PT 0 120
    PT 4 140
  >
  <TRACK
    <FXCHAIN
      <VST "VST: Synth" synth.so 0
      >
    >
    <VOLENV2
    >
  >
  <TRACK
    <FXCHAIN
      SHOW 0
      <JS utility
      >
    >
    <PANENV2
    >
  >
  <TRACK
    <FXCHAIN
      SHOW 0
    >
    <WIDTHENV2
    >
  >
>)");
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{std::string(notes::kTempoFlattened), std::string(notes::kPlugins),
                                      std::string(notes::kAutomation)}));
}

TEST(ReaperConvertReader, TrackFieldsAndFolders) {
  ConvertedProject p = read(R"(<REAPER_PROJECT
  <TRACK {A}
    NAME "Drum Bus"
    PEAKCOL 16777471
    VOLPAN 0.5 -0.25 -1 -1 1
    MUTESOLO 1 2 0
    ISBUS 1 1
  >
  <TRACK
    NAME Kick
    PEAKCOL 255
    ISBUS 0 0
  >
  <TRACK
    NAME Snare
    MUTESOLO 0 0 0
    ISBUS 2 -1
  >
  <TRACK
    NAME Outer
    ISBUS 1 1
  >
  <TRACK
    NAME Inner
    ISBUS 1 1
  >
  <TRACK
    NAME Deep
    ISBUS 2 -2
  >
  <TRACK
    NAME After
  >
  <TRACK
    NAME Unclosed
    ISBUS 1 1
  >
  <TRACK
    NAME Member
  >
>)");
  ASSERT_EQ(p.tracks.size(), 4u);
  const ConvertedTrack& bus = p.tracks[0];
  EXPECT_EQ(bus.name, "Drum Bus");
  EXPECT_EQ(bus.color, "#ff0000");
  EXPECT_EQ(bus.volume, 0.5);
  EXPECT_EQ(bus.pan, -0.25);
  EXPECT_TRUE(bus.mute);
  EXPECT_TRUE(bus.solo);
  ASSERT_EQ(bus.children.size(), 2u);
  EXPECT_EQ(bus.children[0].name, "Kick");
  EXPECT_EQ(bus.children[0].color, std::nullopt);
  EXPECT_FALSE(bus.children[1].solo);
  EXPECT_EQ(bus.children[1].volume, 1.0);

  const ConvertedTrack& outer = p.tracks[1];
  ASSERT_EQ(outer.children.size(), 1u);
  ASSERT_EQ(outer.children[0].name, "Inner");
  ASSERT_EQ(outer.children[0].children.size(), 1u);
  EXPECT_EQ(outer.children[0].children[0].name, "Deep");
  EXPECT_EQ(p.tracks[2].name, "After");
  EXPECT_EQ(p.tracks[3].name, "Unclosed");
  ASSERT_EQ(p.tracks[3].children.size(), 1u);
}

TEST(ReaperConvertReader, ItemsTakesSectionsAndSkippedSources) {
  ConvertedProject p = read(R"(<REAPER_PROJECT
  <TRACK
    <ITEM
      POSITION 2
      LENGTH 4
      FADEIN 1 0.1 0
      FADEOUT 1 0.2 0
      MUTE 1 0
      NAME first
      SOFFS 9
      <SOURCE WAVE
        FILE "Audio/one.wav"
      >
      TAKE SEL
      NAME second
      SOFFS 1.5
      <SOURCE MP3
        FILE /abs/two.mp3
      >
      PLAYRATE 2 1 0
    >
    <ITEM
      SOFFS 1
      <SOURCE SECTION
        STARTPOS 2.5
        <SOURCE WAVE
          FILE Audio\cut.wav
        >
      >
    >
    <ITEM
      <SOURCE VIDEO
        FILE clip.mp4
      >
    >
    <ITEM
      <SOURCE EMPTY
      >
    >
    <ITEM
      <SOURCE MIDI
        FILE beat.mid
      >
    >
    <ITEM
      POSITION 1
    >
  >
>)");
  ASSERT_EQ(p.tracks.size(), 1u);
  ASSERT_EQ(p.tracks[0].clips.size(), 2u);
  const ConvertedClip& first = p.tracks[0].clips[0];
  EXPECT_EQ(first.name, "second");
  EXPECT_EQ(first.position, 2);
  EXPECT_EQ(first.length, 4);
  EXPECT_EQ(first.fade_in, 0.1);
  EXPECT_EQ(first.fade_out, 0.2);
  EXPECT_TRUE(first.mute);
  EXPECT_EQ(std::get<AudioContent>(first.content), (AudioContent{"/abs/two.mp3", 1.5}));
  EXPECT_EQ(std::get<AudioContent>(p.tracks[0].clips[1].content),
            (AudioContent{"/songs/demo/Audio/cut.wav", 3.5}));
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{std::string(notes::kTakes), std::string(notes::kPlayRate),
                                      std::string(notes::kVideo), std::string(notes::kMidiFiles)}));
}

TEST(ReaperConvertReader, MidiNotes) {
  ConvertedProject p = read(R"(<REAPER_PROJECT
  <TRACK
    <ITEM
      LENGTH 2
      <SOURCE MIDI
        HASDATA 1 960 QN
        E 0 90 3c 64
        E 0 80 3c 00
        e 480 91 40 7f
        E 0 90 3c 40
        E 480 81 40 00
        E 0 90 3c 00
        E 0 b0 07 64
        E 0 80 45 00
        E 0 90 30 60
        E 960 b0 7b 00
      >
    >
  >
>)");
  const auto& notes = std::get<MidiContent>(p.tracks[0].clips[0].content).notes;
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], (MidiNote{0.0, 1.0 / 960, 100.0 / 127, 0x3c, 0}));
  EXPECT_EQ(notes[1], (MidiNote{0.5, 0.5, 127.0 / 127, 0x40, 1}));
  EXPECT_EQ(notes[2], (MidiNote{0.5, 0.5, 64.0 / 127, 0x3c, 0}));
}

TEST(ReaperConvertReader, MarkersComeFromTheSessionReader) {
  ConvertedProject p = read(R"(<REAPER_PROJECT
  MARKER 1 4 Verse 0
  MARKER 2 8 "Chorus A" 1
  MARKER 2 16 "" 1
>)");
  ASSERT_EQ(p.markers.size(), 2u);
  EXPECT_EQ(p.markers[0], (Marker{"Verse", 4, std::nullopt}));
  EXPECT_EQ(p.markers[1], (Marker{"Chorus A", 8, 16.0}));
}

TEST(ReaperConvertReader, HostileFolderDepthIsBounded) {
  std::string text = "<REAPER_PROJECT\n";
  for (int i = 0; i < 100000; ++i) text += "<TRACK\nISBUS 1 1\n>\n";
  text += ">\n";
  ConvertedProject p = read(text);
  EXPECT_EQ(count_tracks_and_clips(p.tracks).tracks, 100000u);
  std::string written = write_reaper_project(p, 0);
  EXPECT_EQ(lines_starting(written, "<TRACK").size(), 100000u);
}

ConvertedProject sample_project() {
  ConvertedProject p;
  p.tempo = 120;
  ConvertedTrack group;
  group.name = "Group";
  group.color = "#ff8000";
  group.mute = true;
  group.solo = true;
  ConvertedTrack a;
  a.name = "Lead Vox";
  a.color = "#abc";
  ConvertedClip audio;
  audio.content = AudioContent{"/media/song.WAV", 0.25};
  audio.position = 1.5;
  audio.length = 2;
  a.clips.push_back(audio);
  ConvertedTrack b;
  b.name = "Keys";
  ConvertedClip midi;
  midi.length = 2;
  midi.content = MidiContent{{MidiNote{0, 1, 1.0, 60, 0}}};
  b.clips.push_back(midi);
  group.children = {a, b};
  p.tracks = {group};
  return p;
}

TEST(ReaperConvertWriter, HeaderTracksAndFolders) {
  ConvertedProject empty;
  EXPECT_EQ(write_reaper_project(empty, 1700000000),
            "<REAPER_PROJECT 0.1 \"7.0\" 1700000000\n  TEMPO 120 4 4\n  SAMPLERATE 48000 1 0\n"
            "  RECORD_PATH \"Media\" \"\"\n>\n");

  std::string text = write_reaper_project(sample_project(), 0);
  EXPECT_EQ(lines_starting(text, "ISBUS"),
            (std::vector<std::string>{"ISBUS 1 1", "ISBUS 0 0", "ISBUS 2 -1"}));
  EXPECT_EQ(lines_starting(text, "PEAKCOL"),
            (std::vector<std::string>{"PEAKCOL " + std::to_string(16777216 + 128 * 256 + 255)}));
  EXPECT_EQ(lines_starting(text, "MUTESOLO")[0], "MUTESOLO 1 2 0");
  EXPECT_EQ(lines_starting(text, "NAME \"Lead Vox\"").size(), 1u);
  EXPECT_EQ(lines_starting(text, "<SOURCE WAVE").size(), 1u);
  EXPECT_EQ(lines_starting(text, "POSITION")[0], "POSITION 1.5");
  EXPECT_EQ(lines_starting(text, "E "),
            (std::vector<std::string>{"E 0 90 3c 7f", "E 960 80 3c 00", "E 2880 b0 7b 00"}));
}

TEST(ReaperConvertWriter, NumbersSourceTypesAndNoteEdges) {
  EXPECT_EQ(format_rpp_number(120.0), "120");
  EXPECT_EQ(format_rpp_number(0.5), "0.5");
  EXPECT_EQ(format_rpp_number(1e21), "1000000000000000000000");
  EXPECT_EQ(format_rpp_number(1e-7), "0.0000001");
  EXPECT_EQ(format_rpp_number(0.1), "0.1");

  ConvertedProject p;
  ConvertedTrack t;
  for (std::string path : {"/a/take.Mp3", "/a/x.ogg", "/a/y.FLAC", "/a/z.opus", "/a/noext", "/a.b/noext"}) {
    ConvertedClip clip;
    clip.content = AudioContent{path, 0};
    t.clips.push_back(clip);
  }
  ConvertedClip zero;
  zero.content = MidiContent{{MidiNote{0, 0, 0.0, 61, 17}}};
  t.clips.push_back(zero);
  p.tracks = {t};
  std::string text = write_reaper_project(p, 0);
  EXPECT_EQ(lines_starting(text, "<SOURCE "),
            (std::vector<std::string>{"<SOURCE MP3", "<SOURCE VORBIS", "<SOURCE FLAC", "<SOURCE OPUS",
                                      "<SOURCE WAVE", "<SOURCE WAVE", "<SOURCE MIDI"}));
  EXPECT_EQ(lines_starting(text, "E "),
            (std::vector<std::string>{"E 0 91 3d 01", "E 1 81 3d 00", "E 0 b0 7b 00"}));
}

TEST(ReaperConvertWriter, NamesAndPathsNeverBreakLines) {
  ConvertedProject p;
  p.markers.push_back(Marker{"Verse\nMARKER 9 0 evil", 0, std::nullopt});
  ConvertedTrack t;
  t.name = "Bad\r\n  <TRACK";
  ConvertedClip clip;
  clip.name = "tab\there";
  clip.content = AudioContent{"/ok/file.wav", 0};
  t.clips.push_back(clip);
  p.tracks = {t};
  std::string text = write_reaper_project(p, 0);
  EXPECT_EQ(lines_starting(text, "<TRACK").size(), 1u);
  EXPECT_EQ(lines_starting(text, "MARKER").size(), 1u);
  EXPECT_EQ(read(text).tracks.at(0).name, "Bad    <TRACK");

  std::get<AudioContent>(p.tracks[0].clips[0].content).path = "/bad\nFILE /etc/passwd";
  try {
    write_reaper_project(p, 0);
    FAIL() << "a path with a line break was written";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("line break"), std::string::npos);
  }
}

TEST(ReaperConvertWriter, WhatTheWriterWritesReadsBack) {
  ConvertedProject p = sample_project();
  p.markers = {Marker{"Intro", 0, std::nullopt}, Marker{"Solo 'take' \"two\" `x`", 4, 8.0}};
  ConvertedProject back = read(write_reaper_project(p, 0));
  ASSERT_EQ(back.tracks.size(), 1u);
  EXPECT_EQ(back.tracks[0].name, "Group");
  EXPECT_EQ(back.tracks[0].color, "#ff8000");
  ASSERT_EQ(back.tracks[0].children.size(), 2u);
  EXPECT_EQ(back.tracks[0].children[0].clips, p.tracks[0].children[0].clips);
  EXPECT_EQ(back.tracks[0].children[1].clips, p.tracks[0].children[1].clips);
  EXPECT_EQ(back.markers.size(), 2u);
  EXPECT_EQ(back.markers[1].region_end, 8.0);
  EXPECT_EQ(back.markers[1].name, "Solo 'take' 'two' `x`");
}

}  // namespace
}  // namespace vellora
