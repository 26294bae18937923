/*
 * Runs whole conversions through the driver: the format is told from the file name, an output name
 * is chosen, and run_conversion reads the source and writes the target. Each test that touches the
 * disk works in its own temporary folder, converts there, and then reads the output back with the
 * project readers or lists the folder. The listings matter as much as the results, since a refused
 * or failed conversion must leave the folder as it found it.
 */
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/convert/convert.h"
#include "core/convert/dawproject.h"
#include "core/convert/reaper_reader.h"
#include "core/formats/zip_writer.h"
#include "support/gzip.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "tests/core/convert/convert_test_util.h"

namespace vellora {
namespace {

using test::TempDir;

// Hands back the message so that tests can compare it whole or by prefix; a body that throws
// nothing yields "no error", which matches none of the messages expected here.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so names are sorted by byte: capitals come before
  // small letters, and a space before ")" or ".". Expected lists must be written in that order.
  // Subfolders appear by name, without their contents.
  std::sort(names.begin(), names.end());
  return names;
}

// The ISBUS lines make Drums a folder that holds Kick. The MIDI item has 960 ticks to a quarter
// note and one note: hex 3c is key 60, hex 40 is velocity 64, and it ends 480 ticks later, half a
// beat. At 100 BPM the item's 1.2 seconds are exactly 2 beats.
const char kReaperProject[] = R"(<REAPER_PROJECT 0.1 "7.0" 0
  TEMPO 100 3 4
  MARKER 1 2 Intro 0
  <TRACK
    NAME Drums
    ISBUS 1 1
  >
  <TRACK
    NAME Kick
    ISBUS 2 -1
    <ITEM
      POSITION 1
      LENGTH 2
      <SOURCE WAVE
        FILE kick.wav
      >
    >
    <ITEM
      POSITION 3
      LENGTH 1.2
      <SOURCE MIDI
        HASDATA 1 960 QN
        E 0 90 3c 40
        E 480 80 3c 00
      >
    >
  >
>
)";

TEST(ConvertFormats, RecognisedByExtensionAndOffered) {
  EXPECT_EQ(convert_format_of("Song.RPP"), ConvertFormat::Reaper);
  EXPECT_EQ(convert_format_of("/a/Set.als"), ConvertFormat::Ableton);
  EXPECT_EQ(convert_format_of("x.DAWproject"), ConvertFormat::Dawproject);
  // Only the last extension counts, so a ".bak" copy is refused, and a name that is nothing but
  // ".rpp" has no extension at all.
  for (const char* none : {"Song.rpp.bak", "notes.txt", ".rpp", "..", "/a/b/", "rpp", ""}) {
    EXPECT_EQ(convert_format_of(none), std::nullopt) << none;
  }
  // Live sets are only ever a source: no format lists Ableton as a target, and none lists itself.
  EXPECT_EQ(convert_targets_of(ConvertFormat::Ableton),
            (std::vector<ConvertFormat>{ConvertFormat::Reaper, ConvertFormat::Dawproject}));
  EXPECT_EQ(convert_targets_of(ConvertFormat::Reaper), std::vector<ConvertFormat>{ConvertFormat::Dawproject});
  EXPECT_EQ(convert_targets_of(ConvertFormat::Dawproject), std::vector<ConvertFormat>{ConvertFormat::Reaper});
  EXPECT_EQ(convert_format_label(ConvertFormat::Dawproject),
            "DAWproject (Cubase, Nuendo, Studio Pro, Bitwig)");
}

TEST(ConvertDriver, OutputNamesCountUpPastTakenNames) {
  TempDir dir;
  EXPECT_EQ(converted_output_path(dir / "Song.rpp", ConvertFormat::Dawproject),
            dir / "Song (converted).dawproject");
  test::write_file(dir / "Song (converted).dawproject", "");
  // A folder takes a name just as a file does, so with both names gone the count moves on to 3.
  std::filesystem::create_directory(dir / "Song (converted 2).dawproject");
  EXPECT_EQ(converted_output_path(dir / "Song.rpp", ConvertFormat::Dawproject),
            dir / "Song (converted 3).dawproject");
  // Naming doesn't ask whether the conversion is possible; run_conversion refuses that itself.
  EXPECT_EQ(converted_output_path(dir / "Set.als", ConvertFormat::Ableton), dir / "Set (converted).als");
}

TEST(ConvertDriver, RefusalsWriteNothing) {
  TempDir dir;
  test::write_file(dir / "Song.rpp", kReaperProject);
  test::write_file(dir / "notes.txt", "");
  // The source exists and is valid here, so the refusal comes from the pair of formats alone.
  EXPECT_EQ(error_of([&] {
              run_conversion(dir / "Song.rpp", dir / "Song (converted).als", ConvertFormat::Ableton, true);
            }),
            "REAPER can't be converted to Ableton Live yet");
  EXPECT_EQ(error_of([&] {
              run_conversion(dir / "Song.rpp", dir / "Song (converted).rpp", ConvertFormat::Reaper, true);
            }),
            "REAPER can't be converted to REAPER yet");
  EXPECT_EQ(error_of([&] { run_conversion(dir / "notes.txt", dir / "x.rpp", ConvertFormat::Reaper, true); }),
            "Unknown source format");
  // A source that isn't there passes the format checks, which need only its name, and fails on
  // reading. Only the start of the message is compared.
  EXPECT_EQ(error_of([&] {
              run_conversion(dir / "Gone.rpp", dir / "Gone (converted).dawproject", ConvertFormat::Dawproject,
                             true);
            }).rfind("reading ", 0),
            0u);
  // One listing after all four refusals shows that none of them left an output or a temporary
  // file.
  EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"Song.rpp", "notes.txt"}));
}

TEST(ConvertDriver, ReaperToDawprojectAndBack) {
  TempDir dir;
  test::write_file(dir / "Song.rpp", kReaperProject);
  test::write_wav(dir / "kick.wav", 2, 48000, 4800);
  ConversionOutcome out =
      run_conversion(dir / "Song.rpp", dir / "Song (converted).dawproject", ConvertFormat::Dawproject, true);
  EXPECT_EQ(out.output, dir / "Song (converted).dawproject");
  // The count includes nested tracks: Drums and the Kick inside it.
  EXPECT_EQ(out.tracks, 2u);
  EXPECT_EQ(out.audio_clips, 1u);
  EXPECT_EQ(out.midi_clips, 1u);
  EXPECT_EQ(out.markers, 1u);
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(test::dawproject_problems(out.output), "");
  // The audio is packed into the archive, so the DAWproject file no longer depends on kick.wav
  // lying beside it.
  EXPECT_EQ(test::zip_entry_names(out.output),
            (std::vector<std::string>{"project.xml", "metadata.xml", "audio/kick.wav"}));

  ConversionOutcome back = run_conversion(out.output, dir / "Back.rpp", ConvertFormat::Reaper, false);
  // The archive has no project rate: the user is told the REAPER project's rate is a default.
  EXPECT_EQ(back.warnings, (std::vector<std::string>{std::string(notes::kNoSampleRate)}));
  // The original text is parsed with the same reader, so markers and clips can be compared as
  // values.
  ConvertedProject original = read_reaper_project(kReaperProject, dir.path());
  ConvertedProject again = read_reaper_project(test::read_file(back.output), dir.path());
  EXPECT_EQ(again.name, "");
  EXPECT_EQ(again.tempo, 100);
  EXPECT_EQ(again.numerator, 3u);
  EXPECT_EQ(again.markers, original.markers);
  // One track on top with one child shows that the folder structure survived both directions.
  ASSERT_EQ(again.tracks.size(), 1u);
  ASSERT_EQ(again.tracks[0].children.size(), 1u);
  const auto& clips = again.tracks[0].children[0].clips;
  ASSERT_EQ(clips.size(), 2u);
  // The audio clip can't be compared whole as the MIDI clip is below, because its file now lies in
  // the Media folder made beside the new project. Its bytes are compared instead.
  EXPECT_EQ(std::get<AudioContent>(clips[0].content).path, (dir / "Media" / "kick.wav").string());
  EXPECT_EQ(test::read_file(dir / "Media" / "kick.wav"), test::read_file(dir / "kick.wav"));
  EXPECT_EQ(clips[1], original.tracks[0].children[0].clips[1]);
  EXPECT_EQ(clips[0].position, 1);
}

TEST(ConvertDriver, LiveSetToBothTargetsWithItsNotes) {
  TempDir dir;
  // The Operator device is there to bring out the plug-in note. MainSequencer holds the
  // arrangement directly, with no ClipTimeable between them, and the clip must be found all the
  // same.
  std::string set = R"(<Ableton><LiveSet><Tracks><MidiTrack Id="1"><Name><UserName Value="Keys"/></Name>
    <DeviceChain><Devices><Operator/></Devices><MainSequencer><ArrangerAutomation><Events>
      <MidiClip><CurrentStart Value="0"/><CurrentEnd Value="4"/><Notes><KeyTracks><KeyTrack><MidiKey Value="60"/>
        <Notes><MidiNoteEvent Time="0" Duration="1" Velocity="100"/></Notes></KeyTrack></KeyTracks></Notes></MidiClip>
    </Events></ArrangerAutomation></MainSequencer></DeviceChain></MidiTrack></Tracks></LiveSet></Ableton>)";
  test::write_file(dir / "Set.als", test::gzip_bytes(set));
  for (ConvertFormat target : {ConvertFormat::Reaper, ConvertFormat::Dawproject}) {
    // The two targets have different extensions, so the second output doesn't meet the first.
    std::filesystem::path wanted = converted_output_path(dir / "Set.als", target);
    ConversionOutcome out = run_conversion(dir / "Set.als", wanted, target, true);
    EXPECT_EQ(out.tracks, 1u);
    EXPECT_EQ(out.midi_clips, 1u);
    EXPECT_EQ(out.warnings,
              (std::vector<std::string>{std::string(notes::kAbletonBeta), std::string(notes::kPlugins)}));
    if (target == ConvertFormat::Dawproject) {
      EXPECT_EQ(test::dawproject_problems(out.output), "");
      // The project takes its name from the file, "Set.als" without the extension.
      EXPECT_EQ(read_dawproject(out.output, dir / "Media").name, "Set");
    } else {
      ConvertedProject back = read_reaper_project(test::read_file(out.output), dir.path());
      EXPECT_EQ(std::get<MidiContent>(back.tracks.at(0).clips.at(0).content).notes.size(), 1u);
    }
  }
}

TEST(ConvertDriver, AFailedWriteLeavesNoPartialFileAndAClashTakesTheNextName) {
  TempDir dir;
  {
    // The block ends the writer's life before the conversion opens the archive.
    ZipWriter zip(dir / "Evil.dawproject");
    // XML turns &#10; into a real line break, so both file paths contain one. REAPER's project
    // text is read line by line, and a break inside a path would start a new line there, so
    // writing must refuse it.
    zip.add("project.xml",
            R"(<Project><Structure><Track id="t"/></Structure><Arrangement><Lanes track="t"><Clips>
      <Clip time="0" duration="1"><Audio><File path="audio/a&#10;b.wav"/></Audio></Clip>
      <Clip time="0" duration="1"><Audio><File external="true" path="/a.wav&#10;FILE /etc/passwd"/></Audio></Clip>
      </Clips></Lanes></Arrangement></Project>)");
    // The entry's name has the same line break as the decoded path, so this audio can be found and
    // taken out before the writing fails.
    zip.add("audio/a\nb.wav", "RIFF");
    zip.finish();
  }
  EXPECT_NE(error_of([&] {
              run_conversion(dir / "Evil.dawproject", dir / "Evil (converted).rpp", ConvertFormat::Reaper,
                             true);
            }).find("line break"),
            std::string::npos);
  // The audio taken out of the archive for the failed conversion went with it; a Media folder
  // that was there before stays with what it held.
  EXPECT_FALSE(std::filesystem::exists(dir / "Media"));
  test::write_file(dir / "Media" / "mine.wav", "mine");
  EXPECT_NE(error_of([&] {
              run_conversion(dir / "Evil.dawproject", dir / "Evil (converted).rpp", ConvertFormat::Reaper,
                             true);
            }),
            "");
  // Only the audio the conversion added is taken away again; the user's file and the folder stay.
  EXPECT_EQ(folder_listing(dir / "Media"), (std::vector<std::string>{"mine.wav"}));
  // The folder goes now so that the last listing shows only what the conversions left.
  std::filesystem::remove_all(dir / "Media");

  test::write_file(dir / "Ok.rpp", "<REAPER_PROJECT\n>\n");
  // Someone else created the chosen name between choosing and writing.
  test::write_file(dir / "Ok (converted).dawproject", "theirs");
  ConversionOutcome out =
      run_conversion(dir / "Ok.rpp", dir / "Ok (converted).dawproject", ConvertFormat::Dawproject, false);
  // The name asked for is not always the one used, so callers have to go by the output in the
  // result. The file already there is left as it was.
  EXPECT_EQ(out.output, dir / "Ok (converted 2).dawproject");
  EXPECT_EQ(test::read_file(dir / "Ok (converted).dawproject"), "theirs");
  // The list also shows that the two failed conversions left no .rpp file behind.
  EXPECT_EQ(folder_listing(dir.path()),
            (std::vector<std::string>{"Evil.dawproject", "Ok (converted 2).dawproject",
                                      "Ok (converted).dawproject", "Ok.rpp"}));
}

TEST(ConvertDriver, ADiskThatFillsFailsTheConversionWithTheSystemsMessage) {
  TempDir dir;
  {
    ZipWriter zip(dir / "Beat.dawproject");
    zip.add("project.xml", R"(<Project><Structure><Track id="t"/></Structure><Arrangement><Lanes track="t">
      <Clips><Clip time="0" duration="1"><Audio><File path="audio/kick.wav"/></Audio></Clip></Clips>
      </Lanes></Arrangement></Project>)");
    // The entry is 256 KiB, four times the limit set below, so taking it out of the archive fails
    // partway through the file.
    zip.add("audio/kick.wav", std::string(256 << 10, 'k'));
    zip.finish();
  }
  std::string error;
  {
    // The limit belongs to this inner block, so the archive is written before it applies and the
    // checks run after it has gone. The error string is declared outside to outlive it.
    test::FileSizeLimit full(64 << 10);
    error = error_of([&] {
      run_conversion(dir / "Beat.dawproject", dir / "Beat (converted).rpp", ConvertFormat::Reaper, true);
    });
  }
  // The message names the file being written and ends with the system's text for a file over the
  // size limit.
  EXPECT_EQ(error, "writing " + (dir / "Media" / "kick.wav").string() + ": File too large");
  // The Media folder the conversion made goes with the audio it took out.
  EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"Beat.dawproject"}));
}

}  // namespace
}  // namespace vellora
