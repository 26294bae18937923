/*
 * Builds small Live sets as XML text, gzips them into a temporary folder and checks the
 * ConvertedProject that read_ableton_set makes of them, or the error it throws. The string helpers
 * nest: leaf elements go into clips, clips into the arrangement path, that into a track, and
 * read_set adds the root elements before writing and reading the file. Each test has a folder of
 * its own, and repeated read_set calls within a test replace the same Song.als. Positions, lengths
 * and fades come back in seconds, while MIDI notes stay in beats, so many expected values depend
 * on the tempo, which is 120 when the set names none.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "core/base/error.h"
#include "core/convert/ableton_reader.h"
#include "core/parse/xml_sessions.h"
#include "support/gzip.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using test::TempDir;

// The body lands inside LiveSet, so callers pass only what a set holds. The cap limits the
// uncompressed size and is 1 MiB unless given; a test with a larger document has to raise it.
ConvertedProject read_set(TempDir& dir, const std::string& live_set_body, std::size_t cap = 1 << 20) {
  test::write_file(dir / "Song.als", test::gzip_bytes("<?xml version=\"1.0\"?><Ableton><LiveSet>" +
                                                      live_set_body + "</LiveSet></Ableton>"));
  return read_ableton_set(dir / "Song.als", cap);
}

// The text "no error" stands for a body that finished, so comparing with an expected message also
// fails when nothing was thrown. An exception not derived from std::exception passes through.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Nothing is escaped here, so a value holding a quote, an ampersand or an angle bracket would
// break the XML.
std::string value(const std::string& name, const std::string& v) {
  return "<" + name + " Value=\"" + v + "\"/>";
}

// The clip runs from beat 4 to beat 8, which is 2 s to 4 s at the default 120 BPM. Path is left
// empty so that the reader has to fall back on RelativePath, taken from the set's own folder.
std::string audio_clip(const std::string& inner) {
  return "<AudioClip>" + value("CurrentStart", "4") + value("CurrentEnd", "8") + "<SampleRef><FileRef>" +
         value("Path", "") + value("RelativePath", "Samples/kick.wav") + "</FileRef></SampleRef>" + inner +
         "</AudioClip>";
}

// The group is the Id of the enclosing group track; the tests pass "-1" for a track that is in
// none.
std::string track(const std::string& kind, const std::string& id, const std::string& group,
                  const std::string& body) {
  return "<" + kind + " Id=\"" + id + "\">" + value("TrackGroupId", group) + body + "</" + kind + ">";
}

// Clips are found by this chain of elements, so a clip placed straight in a track would not test
// the same thing.
std::string arrangement(const std::string& clips) {
  return "<DeviceChain><MainSequencer><ClipTimeable><ArrangerAutomation><Events>" + clips +
         "</Events></ArrangerAutomation></ClipTimeable></MainSequencer></DeviceChain>";
}

// Live 8 keeps the tempo only as the first point of its automation; the session reader takes
// it from there, and so does conversion. A manual value comes first.
TEST(AbletonConvertReader, TempoOnlyAsAutomation) {
  TempDir dir;
  auto master = [](const std::string& tempo) {
    return "<MasterTrack><DeviceChain><Mixer><Tempo>" + tempo +
           "</Tempo></Mixer></DeviceChain></MasterTrack>";
  };
  // The first point lies far before beat 0 and still gives the tempo; the later 128 at beat 16
  // must not replace it.
  const std::string automation =
      "<ArrangerAutomation><Events><FloatEvent Time=\"-63072000\" Value=\"95.3\"/>"
      "<FloatEvent Time=\"16\" Value=\"128\"/></Events></ArrangerAutomation>";
  EXPECT_DOUBLE_EQ(read_set(dir, master(automation)).tempo, 95.3);
  EXPECT_DOUBLE_EQ(read_set(dir, master(value("Manual", "101") + automation)).tempo, 101);
  // With neither a manual value nor a point, the tempo falls back to 120.
  EXPECT_DOUBLE_EQ(read_set(dir, master("")).tempo, 120);
}

TEST(AbletonConvertReader, RefusalsAndLimits) {
  TempDir dir;
  test::write_file(dir / "plain.als", "<LiveSet/>");
  // The ending after the colon is zlib's own wording for data that doesn't start with a gzip or
  // zlib header.
  EXPECT_EQ(error_of([&] { read_ableton_set(dir / "plain.als", 1 << 20); }),
            "This Live set is damaged or isn't a Live set: incorrect header check");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message, which varies with the path, unpinned.
  EXPECT_EQ(error_of([&] { read_ableton_set(dir / "absent.als", 1 << 20); }).rfind("opening ", 0), 0u);
  test::write_file(dir / "other.als", test::gzip_bytes("<Ableton><Other/></Ableton>"));
  EXPECT_EQ(error_of([&] { read_ableton_set(dir / "other.als", 1 << 20); }), "Not a Live set");
  // A small file that inflates past the cap fails cleanly instead of filling memory.
  test::write_file(dir / "bomb.als",
                   test::gzip_bytes("<Ableton>" + std::string(4 << 20, ' ') + "</Ableton>", 9));
  EXPECT_EQ(
      error_of([&] { read_ableton_set(dir / "bomb.als", 1 << 20); }).rfind("decompressing the Live set: ", 0),
      0u);
  // The two thousand elements are also never closed, so only the prefix is checked: either the
  // depth or the mismatched end tag may be what is reported, as long as it is an ordinary error.
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<a>";
  EXPECT_EQ(error_of([&] { read_set(dir, deep); }).rfind("reading XML: ", 0), 0u);
  // Errors name the line in the whole document, far past the first piece read.
  EXPECT_EQ(error_of([&] { read_set(dir, std::string(300000, '\n') + "<a></b>"); }),
            "reading XML: line 300001: end tag </b> doesn't match the open <a>");
  EXPECT_EQ(error_of([&] { read_set(dir, std::string(300000, '\n') + "<a x=\"1></a>"); }),
            "reading XML: line 300001: a tag isn't closed");
}

// A gzip file of `head`, `filler` spaces and `tail`, compressed piece by piece so the test never
// holds the inflated document itself.
void write_gzip_bomb(const std::filesystem::path& path, const std::string& head, std::size_t filler,
                     const std::string& tail) {
  // The 9 asks for the strongest compression, which keeps the file on disk small.
  gzFile out = gzopen(path.c_str(), "wb9");
  // A fatal assertion returns from this helper only, not from the test that called it; it compiles
  // here because the helper returns void.
  ASSERT_NE(out, nullptr);
  gzwrite(out, head.data(), static_cast<unsigned>(head.size()));
  std::string spaces(1 << 20, ' ');
  // Spaces go out in whole 1 MiB blocks, so a filler that isn't a multiple of that is rounded up.
  for (std::size_t written = 0; written < filler; written += spaces.size()) {
    gzwrite(out, spaces.data(), static_cast<unsigned>(spaces.size()));
  }
  gzwrite(out, tail.data(), static_cast<unsigned>(tail.size()));
  // Closing flushes what zlib still holds and writes the gzip trailer; without it the file would
  // be cut short and fail for another reason than its size.
  gzclose(out);
}

// The peak memory of the process, in bytes.
std::size_t peak_bytes() {
  // The peak never falls during the life of a process, so one reader's peak could hide the growth
  // of the next. The multiplication takes ru_maxrss as kilobytes, the unit Linux reports.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A set that inflates past the cap is refused having held pieces of it, not the cap's worth:
// each reader runs in a child of its own, whose peak memory may grow by far less than the cap.
TEST(AbletonConvertReader, GzipBombIsRefusedWithBoundedMemory) {
  TempDir dir;
  // 96 MiB is 96 * 1048576 = 100663296, the number both messages below spell out. Changing the cap
  // means changing them too.
  constexpr std::size_t kCap = 96u << 20;
  // The filler is 8 MiB more than the cap and sits inside a single track, so a reader that gathers
  // a whole track before checking its size would show up in the peak.
  write_gzip_bomb(dir / "bomb.als", "<Ableton><LiveSet><Tracks><MidiTrack>", kCap + (8u << 20),
                  "</MidiTrack></Tracks></LiveSet></Ableton>");
  struct Case {
    const char* reader;
    std::function<void()> read;
    const char* message;
  };
  std::vector<Case> cases = {
      {"conversion", [&] { read_ableton_set(dir / "bomb.als", kCap); },
       "decompressing the Live set: the Live set is larger than 100663296 bytes uncompressed"},
      {"catalogue", [&] { parse_live_set(dir / "bomb.als", dir.path(), kCap); },
       "Live Set is larger than 100663296 bytes uncompressed"},
  };
  for (const auto& c : cases) {
    // The child gets a copy of the parent's memory, so the captured folder and cap are usable
    // there without passing anything.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Test assertions made in the child would not reach the parent's results, so the outcome
    // travels back as an exit code.
    if (child == 0) {
      std::size_t before = peak_bytes();
      std::string error = error_of(c.read);
      std::size_t grown = peak_bytes() - before;
      std::fprintf(stderr, "%s reader: \"%s\", peak memory grew by %zu bytes\n", c.reader, error.c_str(),
                   grown);
      // Leaving through _Exit runs no destructors, so the child doesn't delete the folder that the
      // parent and the next child still need, nor go on to run further tests. Growth may reach 24
      // MiB, a quarter of the cap.
      std::_Exit(error != c.message ? 1 : grown > (24u << 20) ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so that case must stop here.
    ASSERT_TRUE(WIFEXITED(status)) << c.reader;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << c.reader << ": 1 is the wrong message, 2 memory that grew with the set";
  }
}

TEST(AbletonConvertReader, TempoLocatorsAndTrackFields) {
  TempDir dir;
  // Both a MasterTrack at 90 and a MainTrack at 140 are present, and the MainTrack tempo is the
  // one expected.
  std::string body =
      "<MasterTrack><DeviceChain><Mixer><Tempo>" + value("Manual", "90") +
      "</Tempo></Mixer></DeviceChain></MasterTrack>"
      "<MainTrack><DeviceChain><Mixer><Tempo>" +
      value("Manual", "140") +
      "</Tempo></Mixer></DeviceChain></MainTrack>"
      "<Locators><Locators><Locator>" +
      value("Name", "Drop") + value("Time", "7") +
      "</Locator><Locator/></Locators></Locators>"
      "<Tracks>" +
      track("AudioTrack", "1", "-1",
            "<Name>" + value("EffectiveName", "") + value("UserName", "") +
                "</Name>"
                "<DeviceChain><Mixer><Volume>" +
                value("Manual", "0.5") + "</Volume><Pan>" + value("Manual", "-0.5") + "</Pan><Speaker>" +
                value("Manual", "false") + "</Speaker></Mixer><Devices><Eq8/></Devices></DeviceChain>") +
      track("MidiTrack", "2", "-1",
            "<Name>" + value("UserName", "Keys") +
                "</Name><DeviceChain><Devices><Reverb/></Devices></DeviceChain>") +
      track("ReturnTrack", "3", "-1", "") + track("GroupTrack", "4", "-1", "") + "</Tracks>";
  ConvertedProject p = read_set(dir, body);
  EXPECT_EQ(p.tempo, 140);
  ASSERT_EQ(p.markers.size(), 2u);
  // Locator times are beats: 7 beats at 140 BPM are 7 * 60 / 140 = 3 seconds.
  EXPECT_DOUBLE_EQ(p.markers[0].position, 3.0);
  EXPECT_EQ(p.markers[0].name, "Drop");
  // A locator without fields still counts, as an unnamed marker at 0.
  EXPECT_EQ(p.markers[1], (Marker{"", 0, std::nullopt}));
  // Four tracks go in and three come out: the return track is left out, while the group track
  // stays even with nothing in it.
  ASSERT_EQ(p.tracks.size(), 3u);
  EXPECT_EQ(p.tracks[0].name, "");
  EXPECT_EQ(p.tracks[0].volume, 0.5);
  EXPECT_EQ(p.tracks[0].pan, -0.5);
  // Speaker is the track's on switch, so "false" there reads as muted; a track without the element
  // is not muted.
  EXPECT_TRUE(p.tracks[0].mute);
  EXPECT_EQ(p.tracks[1].name, "Keys");
  EXPECT_FALSE(p.tracks[1].mute);
  // A track with no Name element gets the name "Track", whereas the first one, whose name elements
  // exist but are empty, keeps an empty name.
  EXPECT_EQ(p.tracks[2].name, "Track");
  // Two tracks carry devices, yet the plug-in note appears once.
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{std::string(notes::kAbletonBeta), std::string(notes::kPlugins)}));
  // The set gives no time signature and no sample rate, so these are the defaults.
  EXPECT_EQ(p.numerator, 4u);
  EXPECT_EQ(p.sample_rate, 48000u);
}

TEST(AbletonConvertReader, AudioClipOffsetsAndWarpMarkers) {
  TempDir dir;
  // Each clip differs in its warp switch, loop start and markers only, which are what decide the
  // offset into the audio file.
  auto clip_with = [&](const std::string& warped, const std::string& loop_start, const std::string& markers) {
    return audio_clip(value("IsWarped", warped) + "<Loop>" + value("LoopStart", loop_start) +
                      value("StartRelative", "0") + "</Loop><WarpMarkers>" + markers + "</WarpMarkers>" +
                      "<Fades>" + value("FadeInLength", "1") + value("FadeOutLength", "2") + "</Fades>" +
                      value("Disabled", "true") + value("Name", "Kick"));
  };
  const std::string two = R"(<WarpMarker SecTime="0" BeatTime="0"/><WarpMarker SecTime="1" BeatTime="4"/>)";
  // The last marker has a time that isn't a number; it must not disturb the usable ones.
  const std::string three =
      two + R"(<WarpMarker SecTime="2" BeatTime="8"/><WarpMarker SecTime="x" BeatTime="9"/>)";
  std::string clips = clip_with("true", "4", "") + clip_with("false", "4", "") + clip_with("true", "2", two) +
                      clip_with("true", "-8", "") + clip_with("true", "2", three) +
                      "<AudioClip><SampleRef><FileRef>" + value("Path", "/abs/snare.wav") +
                      "</FileRef></SampleRef></AudioClip><AudioClip/>" +
                      // The form sets saved before Live 11 use.
                      "<AudioClip><SampleRef><FileRef><RelativePath><RelativePathElement Dir=\"Samples\"/>"
                      "<RelativePathElement Dir=\"Recorded\"/></RelativePath>" +
                      value("Name", "0001 Audio.wav") + "</FileRef></SampleRef></AudioClip>";
  ConvertedProject p =
      read_set(dir, "<Tracks>" + track("AudioTrack", "1", "-1", arrangement(clips)) + "</Tracks>");
  const auto& read = p.tracks.at(0).clips;
  // Eight clips go in; the bare AudioClip names no file and is dropped, so the two after the first
  // five end up at indexes 5 and 6.
  ASSERT_EQ(read.size(), 7u);
  auto offset = [&](std::size_t i) { return std::get<AudioContent>(read[i].content).offset; };
  // Warped without markers, the loop start is in beats and follows the tempo: 4 beats at 120 BPM
  // are 2 s. The unwarped clip after it has its loop start in seconds already, so 4 stays 4.
  EXPECT_DOUBLE_EQ(offset(0), 2.0);
  EXPECT_DOUBLE_EQ(offset(1), 4.0);
  // With markers the offset is interpolated between them: beat 2 of the 4 beats that span one
  // second is 0.5 s, whatever the project tempo.
  EXPECT_DOUBLE_EQ(offset(2), 0.5);
  // A loop start of -8 beats would lie before the file begins, so the offset stops at 0.
  EXPECT_DOUBLE_EQ(offset(3), 0.0);
  EXPECT_DOUBLE_EQ(offset(4), 0.5);
  EXPECT_EQ(std::get<AudioContent>(read[0].content).path, (dir / "Samples/kick.wav").string());
  EXPECT_EQ(std::get<AudioContent>(read[5].content).path, "/abs/snare.wav");
  EXPECT_EQ(std::get<AudioContent>(read[6].content).path, (dir / "Samples/Recorded/0001 Audio.wav").string());
  EXPECT_EQ(read[0].position, 2.0);
  EXPECT_EQ(read[0].length, 2.0);
  // Fades follow the same rule as the loop start: 1 beat in a warped clip is 0.5 s, while the
  // unwarped clip's 2 is already seconds.
  EXPECT_EQ(read[0].fade_in, 0.5);
  EXPECT_EQ(read[1].fade_out, 2.0);
  EXPECT_TRUE(read[0].mute);
  EXPECT_EQ(read[0].name, "Kick");
  EXPECT_EQ(p.warnings.back(), notes::kWarped);
}

TEST(AbletonConvertReader, MidiNotes) {
  TempDir dir;
  // The first key, 300, is out of the MIDI range and comes back as 60; "+62" with its sign reads
  // as 62. The first note has neither duration nor velocity, to show the defaults.
  std::string notes_xml =
      "<Notes><KeyTracks><KeyTrack>" + value("MidiKey", "300") +
      R"(<Notes><MidiNoteEvent Time="8"/><MidiNoteEvent Time="12"/><MidiNoteEvent Time="9" Duration="0" Velocity="127" IsEnabled="false"/></Notes>)"
      "</KeyTrack><KeyTrack>" +
      value("MidiKey", "+62") +
      R"(<Notes><MidiNoteEvent Time="8.5" Duration="0" Velocity="127"/><MidiNoteEvent Time="8" Duration="1" Velocity="64" IsEnabled="true"/></Notes>)"
      "</KeyTrack></KeyTracks></Notes>";
  // The clip is 4 beats long and starts reading at beat 8, so it plays beats 8 up to, but not
  // including, 12.
  std::string clip = "<MidiClip>" + value("CurrentStart", "0") + value("CurrentEnd", "4") + "<Loop>" +
                     value("LoopStart", "8") + "</Loop>" + notes_xml + "</MidiClip>";
  ConvertedProject p = read_set(
      dir, "<Tracks>" + track("MidiTrack", "1", "-1", arrangement(clip + audio_clip(""))) + "</Tracks>");
  const auto& clips = p.tracks.at(0).clips;
  ASSERT_EQ(clips.size(), 2u);
  // Audio clips are listed before MIDI clips, although the MIDI clip comes first in the XML.
  EXPECT_TRUE(std::holds_alternative<AudioContent>(clips[0].content));
  const auto& notes_read = std::get<MidiContent>(clips[1].content).notes;
  // Three of five notes remain: the one at beat 12 falls just past the window and the one at beat
  // 9 is disabled.
  ASSERT_EQ(notes_read.size(), 3u);
  // Note times count from the loop start, so beat 8 becomes 0 and 8.5 becomes 0.5, and the notes
  // come out in time order. The missing values read as a duration of 0.25 and a velocity of 100.
  EXPECT_EQ(notes_read[0], (MidiNote{0, 0.25, 100.0 / 127, 60, 0}));
  EXPECT_EQ(notes_read[1], (MidiNote{0, 1, 64.0 / 127, 62, 0}));
  EXPECT_EQ(notes_read[2], (MidiNote{0.5, 0, 1.0, 62, 0}));
  EXPECT_EQ(clips[1].length, 2.0);
}

TEST(AbletonConvertReader, GroupingNeverLoops) {
  TempDir dir;
  auto named = [&](const std::string& kind, const std::string& id, const std::string& group,
                   const std::string& name) {
    return track(kind, id, group, "<Name>" + value("UserName", name) + "</Name>");
  };
  ConvertedProject p = read_set(
      dir, "<Tracks>" + named("GroupTrack", "5", "-1", "Bus") + named("AudioTrack", "6", "5", "In bus") +
               named("AudioTrack", "7", "7", "Self") + named("AudioTrack", "8", "9", "Loop A") +
               named("AudioTrack", "9", "8", "Loop B") + named("AudioTrack", "5", "-1", "Same id") +
               named("AudioTrack", "10", "42", "Orphan") + "</Tracks>");
  std::vector<std::string> top;
  for (const ConvertedTrack& t : p.tracks) top.push_back(t.name + "/" + std::to_string(t.children.size()));
  // A track that is its own group stays on top. Loop A and Loop B name each other, so the circle
  // is cut at the first of them, which keeps the other as its child. Of two tracks with Id 5 the
  // first takes the group's members, and an unknown group leaves its track on top.
  EXPECT_EQ(top, (std::vector<std::string>{"Bus/1", "Self/0", "Loop A/1", "Same id/0", "Orphan/0"}));
  EXPECT_EQ(p.tracks[0].children[0].name, "In bus");
  EXPECT_EQ(p.tracks[2].children[0].name, "Loop B");
  // Cutting circles must not lose tracks: all seven are still counted.
  EXPECT_EQ(count_tracks_and_clips(p.tracks).tracks, 7u);

  std::string chain = "<Tracks>";
  // Track 0 gets group -1 and each later one sits in the track before it, giving groups 5000 deep.
  // At under 100 bytes a track the text stays below the default 1 MiB cap.
  for (int i = 0; i < 5000; ++i) chain += named("GroupTrack", std::to_string(i), std::to_string(i - 1), "G");
  ConvertedProject deep = read_set(dir, chain + "</Tracks>");
  EXPECT_EQ(count_tracks_and_clips(deep.tracks).tracks, 5000u);
}

// The memory a track was read into serves the tracks after it; a track larger than any piece
// kept so far gets room of its own, and what the set holds beside the tracks stays intact.
TEST(AbletonConvertReader, TracksOfEverySizeReadWhole) {
  TempDir dir;
  auto named = [&](const std::string& name) {
    return track("MidiTrack", "1", "-1", "<Name>" + value("UserName", name) + "</Name>");
  };
  // Sizes rise and fall in the order used below, so room is outgrown twice and also reused for
  // shorter tracks, where leftover bytes of a longer one would show in the name.
  std::string small = "Small", big(3 << 20, 'b'), bigger(5 << 20, 'c');
  // The tracks add up to about 11 MiB, hence the cap of 32 MiB. The tempo stands before them and
  // the locator after, so both ends of the set are checked.
  ConvertedProject p =
      read_set(dir,
               "<MainTrack><DeviceChain><Mixer><Tempo>" + value("Manual", "90") +
                   "</Tempo></Mixer></DeviceChain></MainTrack><Tracks>" + named(small) + named(big) +
                   named(small) + named(bigger) + named(big) + "</Tracks>" + "<Locators><Locators><Locator>" +
                   value("Name", "After") + "</Locator></Locators></Locators>",
               32 << 20);
  std::vector<std::string> names;
  for (const ConvertedTrack& t : p.tracks) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{small, big, small, bigger, big}));
  EXPECT_EQ(p.tempo, 90);
  ASSERT_EQ(p.markers.size(), 1u);
  EXPECT_EQ(p.markers[0].name, "After");
}

}  // namespace
}  // namespace vellora
