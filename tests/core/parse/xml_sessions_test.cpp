#include "core/parse/xml_sessions.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/parse/dispatch.h"
#include "support/gzip.h"
#include "support/reader_test_util.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string error_of(auto&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return error_text(e);
  }
  return "";
}

TEST(ArdourReader, ReadsTracksTempoPluginsMarkersAndSources) {
  test::TempDir dir;
  fs::path folder = dir / "Song";
  test::write_file(folder / "interchange/Song/audiofiles/Audio 1-1.wav", "x");
  test::write_file(folder / "interchange/Song/midifiles/m.mid", "x");
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<Session version="7003" name="Song" sample-rate="48000">
  <Sources>
    <Source name="Audio 1-1.wav" type="audio"/>
    <Source name="Gone.wav"/>
    <Source name="m.mid" type="midi"/>
    <Source name="Playlist" playlist="1"/>
    <Source name="/abs/x.wav" type="audio"/>
    <Source type="audio"/>
  </Sources>
  <Locations>
    <Location name="session" start="0" end="96000" flags="IsSessionRange"/>
    <Location name="loop" start="0" end="10" flags="IsAutoLoop,IsAutoPunch"/>
    <Location name="Clock" start="a282240000" end="a282240000" flags="IsMark"/>
    <Location name="Beat" start="b1920" flags="IsMark"/>
    <Location name="Range" start="96000" end="192000" flags="IsRangeMarker"/>
    <Location name="Section" start="48000" flags="IsSection"/>
    <Location name="Bad" start="x12" flags="IsMark"/>
    <Location start="0" flags="IsMark"/>
  </Locations>
  <Tempo npm="90"/>
  <TempoMap superclocks-per-second="282240000">
    <Tempos><Tempo npm="nope" beats-per-minute="100"/><Tempo beats-per-minute="140"/></Tempos>
  </TempoMap>
  <Routes>
    <Route name="Audio 1">
      <PresentationInfo order="0" flags="AudioTrack,OrderSet"/>
      <Processor name="ACE Reverb" type="lv2"/>
      <Processor name="Amp" type="amp"/>
      <Processor name="" type="vst3"/>
      <Processor name="Comp" type="vst3"/>
    </Route>
    <Route name="Bus"><PresentationInfo flags="AudioBus"/></Route>
    <Route name="Master"><PresentationInfo flags="MasterOut"/></Route>
    <Route name="MIDI"><PresentationInfo flags="MidiTrack"/></Route>
  </Routes>
</Session>)";
  ParsedSession s = finish_parsed_session(parse_ardour_session(doc, folder));
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.track_count, 2u);
  EXPECT_EQ(s.tempo, 140.0);  // "npm" present but unreadable does not fall back; the next Tempo sets it
  EXPECT_EQ(s.plugins, (std::vector<std::string>{"ACE Reverb", "Comp"}));
  // b1920 is one beat at 140 bpm.
  std::vector<Marker> markers = {{"", 0.0, std::nullopt},
                                 {"Beat", 60.0 / 140.0, std::nullopt},
                                 {"Clock", 1.0, std::nullopt},
                                 {"Section", 1.0, std::nullopt},
                                 {"Range", 2.0, 4.0}};
  EXPECT_EQ(s.markers, markers);
  std::vector<MediaRef> media = {
      {"/abs/x.wav", false},
      {(folder / "interchange/Song/audiofiles/Audio 1-1.wav").string(), true},
      {(folder / "interchange/Song/audiofiles/Gone.wav").string(), false},
      {(folder / "interchange/Song/midifiles/m.mid").string(), true},
  };
  EXPECT_EQ(s.media, media);
  EXPECT_EQ(s.time_unit, "seconds");
}

TEST(ArdourReader, DefaultsWithoutTempoRateOrInterchange) {
  std::string doc = R"(<Session><Locations>
    <Location name="b" start="b1920" flags="IsMark"/><Location name="s" start="96000" flags="IsMark"/>
  </Locations><Sources><Source name="a.wav"/></Sources></Session>)";
  ParsedSession s = parse_ardour_session(doc, "/p/Song");
  EXPECT_FALSE(s.tempo);
  EXPECT_FALSE(s.sample_rate);
  EXPECT_EQ(s.track_count, 0u);
  std::vector<Marker> markers = {{"b", 0.5, std::nullopt}, {"s", 2.0, std::nullopt}};
  EXPECT_EQ(s.markers, markers);
  EXPECT_EQ(s.media, (std::vector<MediaRef>{{"/p/Song/interchange/Song/audiofiles/a.wav", false}}));
  EXPECT_EQ(error_of([] { parse_ardour_session("<Session><Routes></Session>", "/p"); }),
            "reading Ardour session XML: line 1: end tag </Session> doesn't match the open <Routes>");
}

TEST(ArdourReader, CountsRoutesOfSessionsWithoutPresentationInfo) {
  // Ardour 3 and 2 sessions: the master, monitor (ControlOut in Ardour 2) and tracks are
  // all routes, told apart only by their flags.
  struct Case {
    const char* routes;
    uint32_t tracks;
  } cases[] = {
      {R"(<Route name="master" flags="MasterOut"/><Route name="Audio 1" default-type="audio"/>
          <Route name="MIDI 1" default-type="midi"><Processor name="x" type="lv2"/></Route>
          <Route name="monitor" flags="MonitorOut"/>)",
       2},
      {R"(<Route name="master" flags="MasterOut"/><Route name="control" flags="ControlOut"/>
          <Route name="Audio 1" flags=""/>)",
       1},
      {R"(<Route name="master" flags="MasterOut"/>)", 0},
  };
  for (const auto& c : cases) {
    std::string doc = std::string(R"(<Session version="3001"><Routes>)") + c.routes + "</Routes></Session>";
    EXPECT_EQ(parse_ardour_session(doc, "/p").track_count, c.tracks) << c.routes;
  }
}

std::string live_set(std::string_view tracks_and_more) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><Ableton><LiveSet>)") +
         std::string(tracks_and_more) + "</LiveSet></Ableton>";
}

TEST(LiveReader, ReadsTracksMediaPluginsTempoAndLocators) {
  test::TempDir dir;
  std::string xml = live_set(R"(
    <Tracks>
      <AudioTrack Id="1"><Name><EffectiveName Value="Drums"/></Name>
        <DeviceChain><Sample><SampleRef><FileRef>
          <RelativePath Value="Samples/a.wav"/><Path Value="/abs/a.wav"/>
        </FileRef></SampleRef></Sample>
        <PluginDevice><PluginDesc><Vst3PluginInfo><Name Value=" Pro-Q 3 "/></Vst3PluginInfo></PluginDesc></PluginDevice>
        <PluginDevice><PluginDesc><VstPluginInfo><PlugName Value="Serum"/></VstPluginInfo></PluginDesc></PluginDevice>
        <FileRef><RelativePath Value="Samples/b.wav"/><Path Value=""/></FileRef>
        <FileRef><RelativePath Value=""/></FileRef>
        </DeviceChain>
      </AudioTrack>
      <ReturnTrack Id="2"><Name><EffectiveName Value="A-Reverb"/></Name></ReturnTrack>
      <GroupTrack Id="3"><Name><EffectiveName Value=""/></Name></GroupTrack>
    </Tracks>
    <MasterTrack><Name><EffectiveName Value="Master"/></Name></MasterTrack>
    <Locators><Locators>
      <Locator Id="0"><Time Value="16"/><Name Value="Drop"/></Locator>
      <Locator Id="1"><Time Value="8"/></Locator>
      <Locator Id="2"><Name Value="No time"/></Locator>
    </Locators></Locators>
    <Tempo><ArrangerAutomation><Events><FloatEvent Time="-63072000" Value="87"/></Events></ArrangerAutomation>
      <Manual Value="bad"/></Tempo><Tempo><Manual Value="124"/></Tempo><Tempo><Manual Value="99"/></Tempo>)");
  test::write_file(dir / "Set.als", test::gzip_bytes(xml));
  ParsedSession s = parse_session_file(5, (dir / "Set.als").string());
  EXPECT_EQ(s.track_count, 3u);
  EXPECT_EQ(s.track_names, (std::vector<std::string>{"Drums", ""}));
  EXPECT_EQ(s.tempo, 124.0);
  EXPECT_EQ(s.plugins, (std::vector<std::string>{"Pro-Q 3", "Serum"}));
  EXPECT_EQ(s.media, test::by_path({{"/abs/a.wav", false}, {(dir / "Samples/b.wav").string(), false}}));
  std::vector<Marker> markers = {{"Drop", 16, std::nullopt}, {"", 8, std::nullopt}};
  EXPECT_EQ(s.markers, markers);  // document order
  EXPECT_EQ(s.time_unit, "beats");
  EXPECT_FALSE(s.sample_rate);
}

// Sets before Live 11: file references as folder elements and a name, the tempo only
// in its automation; and what Live lists beside media (presets, folders) or writes on
// Windows (drive paths).
TEST(LiveReader, ReadsOlderSetsAndListsOnlyMedia) {
  test::TempDir dir;
  fs::path folder = dir / "Song Project";
  test::write_file(folder / "Samples/Recorded/0001 Audio.wav", "x");
  test::write_file(dir / "Downloads/Break.aif", "x");
  test::write_file(folder / "D:/Samples/kick.wav", "x");  // a file here, not the drive path
  auto element_ref = [](std::string_view type, std::string_view dirs, std::string_view name,
                        std::string_view hint = "") {
    return "<FileRef><HasRelativePath Value=\"true\"/><RelativePathType Value=\"" + std::string(type) +
           "\"/><RelativePath>" + std::string(dirs) + "</RelativePath><Name Value=\"" + std::string(name) +
           "\"/><Data/><SearchHint><PathHint>" + std::string(hint) +
           "</PathHint><FileSize Value=\"4\"/></SearchHint></FileRef>";
  };
  std::string xml = live_set(
      "<Tracks><AudioTrack Id=\"1\"><DeviceChain><Sample><SampleRef>" +
      element_ref("3", R"(<RelativePathElement Dir="Samples"/><RelativePathElement Dir="Recorded"/>)",
                  "0001 Audio.wav", R"(<RelativePathElement Dir="Elsewhere"/>)") +
      "</SampleRef></Sample><Sample><SampleRef>" +
      element_ref("1", R"(<RelativePathElement Dir=""/><RelativePathElement Dir="Downloads"/>)",
                  "Break.aif") +
      "</SampleRef></Sample><Sample><SampleRef>" +
      element_ref(
          "2", "", "Pad.WAV",
          R"(<RelativePathElement Dir="Users"/><RelativePathElement Dir="me"/><RelativePathElement Dir="Lib"/>)") +
      "</SampleRef></Sample><FilePresetRef>" +
      element_ref("1", R"(<RelativePathElement Dir="Presets"/>)", "Reverb Default.adv") +
      "</FilePresetRef>"
      R"(<Sample><SampleRef><FileRef><Path Value="D:/Samples/kick.wav"/></FileRef></SampleRef></Sample>
         <Sample><SampleRef><FileRef><Path Value="/abs/Clip.mov"/></FileRef></SampleRef></Sample>
         <FileRef><RelativePathType Value="3"/><RelativePath Value="Samples/Imported"/></FileRef>
         <FileRef><Path Value="/abs/Kit.adg"/></FileRef>
         <FileRef><Path Value="/abs/Take.wav.asd"/></FileRef>
      </DeviceChain></AudioTrack></Tracks>
      <MasterTrack><DeviceChain><Mixer><Tempo><ArrangerAutomation><Events>
        <FloatEvent Time="-63072000" Value="128"/><FloatEvent Time="16" Value="140"/>
      </Events></ArrangerAutomation></Tempo></Mixer></DeviceChain></MasterTrack>)");
  test::write_file(folder / "Song.als", test::gzip_bytes(xml));
  ParsedSession s = parse_session_file(5, (folder / "Song.als").string());
  EXPECT_EQ(s.tempo, 128.0);
  std::vector<MediaRef> media = test::by_path({
      {(folder / "Samples/Recorded/0001 Audio.wav").string(), true},
      {(folder / "../Downloads/Break.aif").string(), true},
      {"/Users/me/Lib/Pad.WAV", false},
      {"D:/Samples/kick.wav", false},
      {"/abs/Clip.mov", false},
  });
  EXPECT_EQ(s.media, media);
  EXPECT_EQ(s.missing_media, 3u);
}

TEST(LiveReader, RefusesWhatIsNotAGzippedSetOrTooLarge) {
  test::TempDir dir;
  std::string xml = live_set("<Tracks/>");
  test::write_file(dir / "plain.als", xml);
  test::write_file(dir / "cut.als", test::gzip_bytes(xml).substr(0, 20));
  test::write_file(dir / "ok.als", test::gzip_bytes(xml));
  test::write_file(dir / "bad.als", test::gzip_bytes("<Ableton><x></Ableton>"));
  EXPECT_EQ(error_of([&] { parse_live_set(dir / "plain.als", dir.path()); }),
            "This Live set is damaged or isn't a Live set: incorrect header check");
  EXPECT_EQ(error_of([&] { parse_live_set(dir / "cut.als", dir.path()); }),
            "This Live set is damaged or isn't a Live set: the compressed data ends early");
  EXPECT_EQ(error_of([&] { parse_live_set(dir / "missing.als", dir.path()); }),
            "opening " + (dir / "missing.als").string() + ": No such file or directory");
  EXPECT_EQ(error_of([&] { parse_live_set(dir / "bad.als", dir.path()); }),
            "reading Live Set XML: line 1: end tag </Ableton> doesn't match the open <x>");
  // Exactly at the limit is read; one byte over is refused.
  EXPECT_EQ(parse_live_set(dir / "ok.als", dir.path(), xml.size()).track_count, 0u);
  EXPECT_EQ(error_of([&] { parse_live_set(dir / "ok.als", dir.path(), xml.size() - 1); }),
            "Live Set is larger than " + std::to_string(xml.size() - 1) + " bytes uncompressed");
  EXPECT_EQ(kMaxLiveSetBytes, 268435456u);
}

TEST(AuditionReader, ReadsRateTracksFilesAndEffects) {
  test::TempDir dir;
  fs::path folder = dir / "Session";
  test::write_file(folder / "Imported/a.wav", "x");
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<sesx version="1.9"><session sampleRate="44100"><tracks>
  <audioTrack><trackParameters><name>Vox</name></trackParameters>
    <trackAudioParameters><component id="trackFader" name="volume"/><component name="Mute"/></trackAudioParameters>
    <component id="trackPan" name="StereoPanner"/>
    <rack><component name="Audition Reverb"/></rack>
    <effectsRack><innerThing><Component name=" Spaced "/></innerThing></effectsRack>
  </audioTrack>
  <audioTrack/>
</tracks></session>
<mixer><component name="Not an effect"/></mixer>
<files>
  <file id="1" relativePath="Imported\a.wav" absolutePath="/elsewhere/a.wav"/>
  <file id="2" relativePath="Imported\gone.wav" absolutePath="/elsewhere/gone.wav"/>
  <file id="3" relativePath="Imported\only-rel.wav"/>
  <file id="4" absolutePath=""/>
</files></sesx>)";
  ParsedSession s = finish_parsed_session(parse_audition_session(doc, folder));
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_EQ(s.track_count, 2u);
  EXPECT_EQ(s.plugins, (std::vector<std::string>{" Spaced ", "Audition Reverb"}));  // as written
  std::vector<MediaRef> media = test::by_path({{"/elsewhere/gone.wav", false},
                                               {(folder / "Imported/a.wav").string(), true},
                                               {(folder / "Imported/only-rel.wav").string(), false}});
  EXPECT_EQ(s.media, media);
  EXPECT_FALSE(s.tempo);
}

TEST(ParseDispatch, ReadsEachXmlFormatFromDisk) {
  test::TempDir dir;
  test::write_file(dir / "a.ardour", R"(<Session sample-rate="44100"/>)");
  test::write_file(dir / "a.sesx", R"(<sesx><session sampleRate="96000"/></sesx>)");
  EXPECT_EQ(parse_session_file(4, (dir / "a.ardour").string()).sample_rate, 44100u);
  EXPECT_EQ(parse_session_file(11, (dir / "a.sesx").string()).sample_rate, 96000u);
  EXPECT_EQ(error_of([&] { parse_session_file(4, (dir / "gone.ardour").string()); }),
            "opening " + (dir / "gone.ardour").string() + ": No such file or directory");
  EXPECT_EQ(error_of([&] { parse_session_file(11, dir.path().string()); }),
            dir.path().string() + " is not a regular file");
}

}  // namespace
}  // namespace vellora
