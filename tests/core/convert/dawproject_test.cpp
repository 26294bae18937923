/*
 * Exercises writing a project model to DAWproject XML or archives, reading it back, and the errors
 * and warnings given on the way. Writer tests build a ConvertedProject by hand, then check the XML
 * text, the parsed tree and xmllint's verdict. Reader tests mostly pack literal XML into an
 * archive with write_archive, read it with media going to a folder under the test's own TempDir,
 * and compare the model, the warnings and the files left on disk. Warnings are mostly compared as
 * a whole list, so an extra or reordered one fails a test too. Times in the model are seconds,
 * except note starts and lengths, which are beats.
 */
#include "core/convert/dawproject.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <tuple>

#include "core/base/error.h"
#include "core/formats/xml_tree.h"
#include "core/formats/zip_writer.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "tests/core/convert/convert_test_util.h"

namespace vellora {
namespace {

using test::TempDir;

// Turns the outcome of a call into text, so that one comparison covers both a failure and its
// message. "no error" is the value for a call that returned normally, and tests compare against it
// directly. Only exceptions derived from std::exception are caught; others pass through to the
// test framework.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Ids of the elements of a project document, in document order, as "Name=id".
std::vector<std::string> ids_of(const XmlElement& element) {
  std::vector<std::string> out;
  // An explicit stack gives a pre-order walk. It holds pointers into the caller's tree, which must
  // stay alive and unchanged until the function returns.
  std::vector<const XmlElement*> stack{&element};
  while (!stack.empty()) {
    const XmlElement* at = stack.back();
    stack.pop_back();
    if (const std::string* id = at->attr("id")) out.push_back(at->name + "=" + *id);
    // Children are pushed last to first so that the first child is popped next. Pushing them in
    // forward order would list siblings backwards and break the document order that the id tests
    // compare.
    for (auto it = at->children.rbegin(); it != at->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

// An archive written by hand: project.xml and any further entries.
void write_archive(const std::filesystem::path& path, const std::string& project_xml,
                   const std::vector<std::pair<std::string, std::string>>& more = {}) {
  ZipWriter zip(path);
  // Empty XML means that no project.xml entry is added at all, which is how a test gets an archive
  // without a project document.
  if (!project_xml.empty()) zip.add("project.xml", project_xml);
  for (const auto& [name, content] : more) zip.add(name, content);
  zip.finish();
}

// Each call overwrites in.dawproject in the caller's folder, while Media beside it keeps what
// earlier calls extracted. The caller owns the TempDir because the returned clips hold paths into
// it.
ConvertedProject read_xml(TempDir& dir, const std::string& project_xml,
                          const std::vector<std::pair<std::string, std::string>>& more = {}) {
  write_archive(dir / "in.dawproject", project_xml, more);
  return read_dawproject(dir / "in.dawproject", dir / "Media");
}

// Numbers are written in plain decimal form with at most nine decimals and without trailing zeros,
// so 1/3 becomes 0.333333333 and 120.0 becomes 120. Exponents are not used: 1e-9 is spelled out as
// 0.000000001.
TEST(DawprojectWriter, NumberForm) {
  EXPECT_EQ(format_dawproject_number(120.0), "120");
  EXPECT_EQ(format_dawproject_number(2.5), "2.5");
  EXPECT_EQ(format_dawproject_number(1.0 / 3), "0.333333333");
  EXPECT_EQ(format_dawproject_number(0.0000000004), "0");
  // A tiny negative value rounds to zero at nine decimals and must lose its sign as well, giving
  // "0" and not "-0".
  EXPECT_EQ(format_dawproject_number(-0.0000000004), "0");
  EXPECT_EQ(format_dawproject_number(1e-9), "0.000000001");
  EXPECT_EQ(format_dawproject_number(-2.25), "-2.25");
  EXPECT_EQ(format_dawproject_number(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_dawproject_number(-std::numeric_limits<double>::infinity()), "-inf");
  // Attributes typed as schema doubles spell the infinities the schema's way.
  EXPECT_EQ(format_dawproject_double(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(format_dawproject_double(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(format_dawproject_double(-2.25), "-2.25");
}

// What a damaged source can put in the model still makes a document the published schema
// accepts: infinite and not-a-number times, and counts beyond the format's 32-bit integers.
TEST(DawprojectWriter, OutOfRangeValuesStayValid) {
  const double inf = std::numeric_limits<double>::infinity();
  ConvertedProject p;
  p.tempo = inf;
  // Above 2147483647, the largest signed 32-bit integer, so the writer has to clamp it; passed on
  // as it is, it would not fit the schema's integer type. The sample rate below is 2^32 - 1 for
  // the same reason.
  p.numerator = 4000000000u;
  p.denominator = 0;
  p.sample_rate = 4294967295u;
  ConvertedTrack t;
  t.volume = std::nan("");
  ConvertedClip audio;
  audio.position = inf;
  audio.length = -inf;
  audio.fade_in = std::nan("");
  audio.content = AudioContent{"/nowhere/a.wav", inf};
  ConvertedClip midi;
  midi.position = -inf;
  midi.length = inf;
  // The fields are start, length, velocity, key and channel. Key and channel are 255, beyond
  // MIDI's top values of 127 and 15, and the three times and levels are infinite or not a number.
  midi.content = MidiContent{{MidiNote{inf, -inf, std::nan(""), 255, 255}}};
  // The audio clip goes first because the check on the first Clip element below expects the time
  // of that clip, INF, and not the -INF of the MIDI clip.
  t.clips = {audio, midi};
  p.tracks = {t};
  p.markers = {Marker{"far", inf, std::nullopt}};

  DawprojectDocument built = build_dawproject_xml(p, false);
  EXPECT_EQ(test::xmllint_problems(built.xml, "Project.xsd"), "");
  XmlElement doc = read_xml_tree(built.xml);
  EXPECT_EQ(*doc.child("Transport")->child("TimeSignature")->attr("numerator"), "2147483647");
  EXPECT_EQ(*doc.find_descendants("Audio").at(0)->attr("sampleRate"), "2147483647");
  EXPECT_EQ(*doc.find_descendants("Clip").at(0)->attr("time"), "INF");
  EXPECT_EQ(*doc.find_descendants("Marker").at(0)->attr("time"), "INF");
}

TEST(DawprojectWriter, IdsOfAnEmptyAndAOneTrackProject) {
  ConvertedProject empty;
  XmlElement doc = read_xml_tree(build_dawproject_xml(empty, false).xml);
  // A project without tracks still gets one Track with a Channel, the one other channels send
  // their output to.
  EXPECT_EQ(ids_of(doc),
            (std::vector<std::string>{"Tempo=id1", "TimeSignature=id2", "Track=id3", "Channel=id4",
                                      "Mute=id5", "Pan=id6", "Volume=id7", "Arrangement=id8", "Lanes=id9"}));
  EXPECT_EQ(doc.child("Arrangement")->child("Markers"), nullptr);

  ConvertedProject p;
  ConvertedTrack track;
  ConvertedClip clip;
  clip.content = AudioContent{"/nowhere/kick.wav", 0};
  track.clips.push_back(clip);
  p.tracks.push_back(track);
  p.markers.push_back(Marker{"A", 1, std::nullopt});
  DawprojectDocument built = build_dawproject_xml(p, false);
  doc = read_xml_tree(built.xml);
  // The list is in document order, so the jump from id2 to id5 shows that numbering and writing
  // order differ. The closing track and its channel take id3 and id4 before the project's own
  // track is numbered, so that the track's channel can name id4 as its destination although that
  // element comes later. The closing track's Mute, Pan and Volume are numbered only when it is
  // written, as id10 to id12.
  EXPECT_EQ(ids_of(doc),
            (std::vector<std::string>{
                "Tempo=id1", "TimeSignature=id2", "Track=id5", "Channel=id6", "Mute=id7", "Pan=id8",
                "Volume=id9", "Track=id3", "Channel=id4", "Mute=id10", "Pan=id11", "Volume=id12",
                "Arrangement=id13", "Lanes=id14", "Lanes=id15", "Clips=id16", "Audio=id17", "Markers=id18"}));
  const XmlElement* channel = doc.child("Structure")->child("Track")->child("Channel");
  EXPECT_EQ(*channel->attr("destination"), "id4");
  // The lane must carry the id of the project's track, id5, since that reference is what ties
  // clips to a track.
  EXPECT_EQ(*doc.child("Arrangement")->child("Lanes")->child("Lanes")->attr("track"), "id5");
  EXPECT_EQ(test::xmllint_problems(built.xml, "Project.xsd"), "");
}

TEST(DawprojectWriter, ValuesEscapesAndGroups) {
  ConvertedProject p;
  p.tempo = 120.5;
  ConvertedTrack group;
  group.name = "Tom & \"Jerry's\"";
  group.pan = 0.3;
  group.volume = 3.5;
  ConvertedTrack a;
  a.pan = -1;
  a.volume = -1;
  ConvertedClip audio;
  audio.content = AudioContent{"/x/a.wav", 1};
  audio.length = 2;
  ConvertedClip midi;
  midi.length = 2;
  midi.content = MidiContent{};
  a.clips = {audio, midi};
  ConvertedTrack b;
  // Holds four special characters: a tab and a newline, which XML allows, then U+0001 and U+FFFE
  // (the last three bytes), which XML 1.0 forbids even as character references and which must
  // therefore be dropped.
  b.name = "tab\there\nline\x01gone\xEF\xBF\xBE";
  b.clips = {audio};
  group.children = {a, b};
  p.tracks = {group};
  p.markers.push_back(Marker{"Region", 4, 8.0});

  DawprojectDocument built = build_dawproject_xml(p, false);
  EXPECT_NE(built.xml.find("name=\"Tom &amp; &quot;Jerry's&quot;\""), std::string::npos);
  // Tab and newline are written as character references because an XML parser turns raw ones in an
  // attribute value into spaces, and the name would then not read back the same.
  EXPECT_NE(built.xml.find("name=\"tab&#9;here&#10;linegone\""), std::string::npos);
  // This is the MIDI clip. Its place and duration are in seconds while its content runs in beats,
  // so the play range is converted: 2 s at 120.5 beats per minute is 2 * 120.5 / 60 = 4.016666667
  // beats.
  EXPECT_NE(built.xml.find("<Clip time=\"0\" duration=\"2\" fadeTimeUnit=\"seconds\" fadeInTime=\"0\" "
                           "fadeOutTime=\"0\" contentTimeUnit=\"beats\" playStart=\"0\" "
                           "playStop=\"4.016666667\">"),
            std::string::npos);
  EXPECT_EQ(test::xmllint_problems(built.xml, "Project.xsd"), "");

  XmlElement doc = read_xml_tree(built.xml);
  EXPECT_EQ(*doc.child("Transport")->child("Tempo")->attr("value"), "120.5");
  const XmlElement* g = doc.child("Structure")->child("Track");
  EXPECT_EQ(*g->attr("contentType"), "tracks");
  EXPECT_EQ(*g->child("Channel")->attr("role"), "submix");
  // The model's pan runs from -1 to 1 and the document's from 0 to 1, so 0.3 becomes (0.3 + 1) / 2
  // = 0.65, and the -1 of the first child becomes 0.
  EXPECT_EQ(*g->child("Channel")->child("Pan")->attr("value"), "0.65");
  // Volume is held between 0 and 2: 3.5 comes out as 2 here, and the first child's -1 as 0.
  EXPECT_EQ(*g->child("Channel")->child("Volume")->attr("value"), "2");
  // A group's children are its Channel followed by its two tracks, so index 1 is the first track.
  // The assertion guards the indexing below.
  ASSERT_EQ(g->children.size(), 3u);
  const XmlElement& first = g->children[1];
  // This track holds an audio clip and a MIDI clip, and the notes decide its content type.
  EXPECT_EQ(*first.attr("contentType"), "notes");
  // An unnamed track still gets an empty name attribute, whereas an unnamed clip, checked further
  // down, gets none.
  EXPECT_EQ(*first.attr("name"), "");
  EXPECT_EQ(*first.child("Channel")->attr("destination"), *g->child("Channel")->attr("id"));
  EXPECT_EQ(*first.child("Channel")->child("Pan")->attr("value"), "0");
  EXPECT_EQ(*first.child("Channel")->child("Volume")->attr("value"), "0");
  EXPECT_EQ(*g->children[2].attr("name"), "tab\there\nlinegone");
  // The group has no clips of its own and gets no lane; the two lanes belong to its two children.
  EXPECT_EQ(doc.child("Arrangement")->child("Lanes")->children.size(), 2u);
  EXPECT_EQ(
      doc.child("Arrangement")->child("Lanes")->child("Lanes")->child("Clips")->child("Clip")->attr("name"),
      nullptr);
  // The marker's end at 8.0 has no place in the document, so the writer keeps the start and
  // reports the loss in a single note.
  ASSERT_EQ(built.notes.size(), 1u);
  EXPECT_NE(built.notes[0].find("Regions"), std::string::npos);
}

TEST(DawprojectWriter, EmbeddedMediaNamesEntriesAndNotes) {
  TempDir dir;
  test::write_wav(dir / "a" / "kick.wav", 1, 44100, 4410);
  test::write_wav(dir / "b" / "kick.wav", 2, 48000, 48000);
  test::write_wav(dir / "a" / "snare", 2, 44100, 10);
  test::write_wav(dir / "b" / "snare", 2, 44100, 10);
  test::write_file(dir / "notes.txt", "not audio");
  // Audio Vellora can't read: AAC in an MP4 container, made by ffmpeg when it is there.
  bool have_aac =
      test::have("ffmpeg") && test::run_command("ffmpeg -v error -f lavfi -i sine=d=0.2 -c:a aac " +
                                                test::quoted(dir / "vox.m4a") + " 2>&1")
                                      .status == 0;
  // Without ffmpeg, the opening of an MP4 file stands in. The length of 12 is given because the
  // text starts with zero bytes, at which a plain C string would end. The literal is split after
  // \x20 because the f that follows would otherwise be taken as another hex digit.
  if (!have_aac)
    test::write_file(dir / "vox.m4a", std::string("\0\0\0\x20"
                                                  "ftypM4A ",
                                                  12));
  ConvertedProject p;
  ConvertedTrack t;
  for (std::string path :
       {(dir / "b" / "kick.wav").string(), (dir / "a" / "kick.wav").string(), (dir / "a" / "snare").string(),
        (dir.path().string() + "//b/./snare"), (dir / "b" / "kick.wav").string(),
        (dir / "missing.wav").string(), (dir / "notes.txt").string(), (dir / "vox.m4a").string()}) {
    ConvertedClip clip;
    clip.content = AudioContent{path, 0.5};
    clip.length = 1;
    t.clips.push_back(clip);
  }
  p.tracks = {t};
  std::filesystem::path out = dir / "out.dawproject";
  std::vector<std::string> notes = write_dawproject(p, out, true);

  // Names are handed out in clip order, so b/kick.wav, used first, gets kick.wav and a/kick.wav
  // becomes kick (2).wav. Entries are stored sorted by name, and a space sorts before a dot, which
  // puts "kick (2).wav" first. The file used by two clips is stored once, and a file without an
  // extension is embedded too.
  EXPECT_EQ(test::zip_entry_names(out),
            (std::vector<std::string>{"project.xml", "metadata.xml", "audio/kick (2).wav", "audio/kick.wav",
                                      "audio/snare", "audio/snare (2)"}));
  EXPECT_EQ(test::zip_entry(out, "audio/kick.wav"), test::read_file(dir / "b" / "kick.wav"));
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "Couldn't embed " + (dir / "missing.wav").string() +
                    " (missing): the project refers to it outside the archive.",
                "Couldn't embed " + (dir / "notes.txt").string() +
                    " (unreadable or not audio): the project refers to it outside the archive.",
                "Couldn't embed " + (dir / "vox.m4a").string() +
                    ": audio in the .m4a format can't be embedded, so the project refers to it outside "
                    "the archive."}));
  EXPECT_EQ(test::dawproject_problems(out), "");

  XmlElement doc = read_xml_tree(test::zip_entry(out, "project.xml"));
  std::vector<std::string> files;
  std::vector<std::string> channels;
  for (const XmlElement* audio : doc.find_descendants("Audio")) {
    const XmlElement* file = audio->child("File");
    // Only the presence of the external attribute is looked at, whatever its value, to tell
    // references outside the archive from embedded entries.
    files.push_back(*file->attr("path") + (file->attr("external") ? " external" : ""));
    channels.push_back(*audio->attr("channels") + "/" + *audio->attr("sampleRate") + "/" +
                       *audio->attr("duration"));
  }
  EXPECT_EQ(files,
            (std::vector<std::string>{
                "audio/kick.wav", "audio/kick (2).wav", "audio/snare", "audio/snare (2)", "audio/kick.wav",
                (dir / "missing.wav").string() + " external", (dir / "notes.txt").string() + " external",
                (dir / "vox.m4a").string() + " external"}));
  // Channels, rate and duration come from the file itself: 48000 frames at 48000 Hz are 1 s, and
  // below 4410 frames at 44100 Hz are 0.1 s.
  EXPECT_EQ(channels[0], "2/48000/1");
  EXPECT_EQ(channels[1], "1/44100/0.1");
  // A missing file has nothing to measure, so the writer falls back to 2 channels at 48000 Hz and
  // takes the duration the clip needs: offset 0.5 plus length 1 gives 1.5.
  EXPECT_EQ(channels[5], "2/48000/1.5");

  ConvertedProject plain;
  ConvertedTrack external_track;
  ConvertedClip clip;
  clip.content = AudioContent{"/Volumes/Audio/take 1.wav", 0};
  external_track.clips = {clip};
  plain.tracks = {external_track};
  plain.name = "Song & <Co>";
  // Written over the archive from the first half. The entry list that follows shows that none of
  // the audio entries stored before remain.
  write_dawproject(plain, out, false);
  EXPECT_EQ(test::zip_entry_names(out), (std::vector<std::string>{"project.xml", "metadata.xml"}));
  EXPECT_NE(test::zip_entry(out, "project.xml")
                .find("<File path=\"/Volumes/Audio/take 1.wav\" external=\"true\"/>"),
            std::string::npos);
  EXPECT_EQ(read_xml_tree(test::zip_entry(out, "metadata.xml")).child("Title")->text, "Song & <Co>");
  EXPECT_EQ(test::dawproject_problems(out), "");
}

TEST(DawprojectReader, RefusesWhatIsNotADawproject) {
  TempDir dir;
  test::write_file(dir / "text.dawproject", "plain text");
  // rfind(prefix, 0) equals 0 exactly when the message starts with the prefix. The rest of the
  // text is left open, so these checks don't depend on its wording.
  EXPECT_EQ(error_of([&] {
              read_dawproject(dir / "text.dawproject", dir / "Media");
            }).rfind("not a DAWproject file (zip): ", 0),
            0u);
  write_archive(dir / "empty.dawproject", "", {{"other.txt", "x"}});
  EXPECT_EQ(error_of([&] { read_dawproject(dir / "empty.dawproject", dir / "Media"); }),
            "project.xml is missing");
  EXPECT_EQ(error_of([&] { read_dawproject(dir / "absent.dawproject", dir / "Media"); }).rfind("opening ", 0),
            0u);
  // Elements still open at the end of the document are accepted, while a closing tag that doesn't
  // match the open element, as in the next check, is an error.
  EXPECT_EQ(error_of([&] { read_xml(dir, "<Project><Structure>"); }), "no error");
  EXPECT_EQ(error_of([&] { read_xml(dir, "<Project></Structure>"); }).rfind("reading XML: ", 0), 0u);
}

TEST(DawprojectReader, TransportTimeUnitsAndMetadata) {
  TempDir dir;
  std::string xml = R"(<Project>
    <Transport><Tempo value="90"/><TimeSignature numerator="7/8" denominator="+8"/></Transport>
    <Structure><Track id="t1" name="One" color="#FF8800FF"><Channel solo="true">
      <Volume value="0.5"/><Pan value="0.75"/><Mute value="true"/></Channel></Track>
      <Track id="t2"/></Structure>
    <Arrangement>
      <Lanes>
        <Lanes track="t1"><Clips><Clip time="4" duration="2" enable="FALSE"><Notes/></Clip></Clips></Lanes>
        <Lanes timeUnit="seconds"><Clips track="t1"><Clip time="4" duration="2" enable="false"><Notes/></Clip></Clips></Lanes>
        <Clips><Clip time="1" duration="1"><Notes/></Clip></Clips>
        <Lanes track="id9"><Clips><Clip time="1" duration="1"><Notes/></Clip></Clips></Lanes>
        <Lanes track="t2"><Points/><Clips><Clip time="1" duration="1"/></Clips></Lanes>
      </Lanes>
      <Markers><Marker time="2" name="Two"/><Marker/></Markers>
    </Arrangement>
  </Project>)";
  ConvertedProject p = read_xml(dir, xml, {{"metadata.xml", "<MetaData><Title>Song</Title></MetaData>"}});
  EXPECT_EQ(p.name, "Song");
  EXPECT_EQ(p.tempo, 90);
  // "7/8" isn't a whole number, so the numerator falls back to 4, whereas "+8" is accepted as 8.
  EXPECT_EQ(p.numerator, 4u);
  EXPECT_EQ(p.denominator, 8u);
  ASSERT_EQ(p.tracks.size(), 2u);
  const ConvertedTrack& one = p.tracks[0];
  // The model keeps red, green and blue only, so the last two digits of the eight, the alpha, are
  // cut off.
  EXPECT_EQ(one.color, "#FF8800");
  EXPECT_EQ(one.volume, 0.5);
  // The inverse of the writer's mapping: 0.75 * 2 - 1 = 0.5.
  EXPECT_EQ(one.pan, 0.5);
  EXPECT_TRUE(one.mute);
  EXPECT_TRUE(one.solo);
  // The track can be named on a Lanes or on the Clips element, and both forms put a clip here. The
  // clips under no track and under the unknown id9 are dropped without a warning.
  ASSERT_EQ(one.clips.size(), 2u);
  // With no time unit given, times are beats: 4 beats at 90 beats per minute are 4 * 60 / 90 =
  // 2.67 s. The second clip sits in a lane that counts in seconds, so its 4 stays 4.
  EXPECT_DOUBLE_EQ(one.clips[0].position, 4 * 60.0 / 90);
  EXPECT_DOUBLE_EQ(one.clips[0].length, 2 * 60.0 / 90);
  // Only the lower-case "false" mutes a clip; "FALSE" is not recognised and leaves it playing.
  EXPECT_FALSE(one.clips[0].mute);
  EXPECT_EQ(one.clips[1].position, 4);
  EXPECT_TRUE(one.clips[1].mute);
  EXPECT_TRUE(p.tracks[1].clips.empty());
  ASSERT_EQ(p.markers.size(), 2u);
  EXPECT_DOUBLE_EQ(p.markers[0].position, 2 * 60.0 / 90);
  EXPECT_EQ(p.markers[1], (Marker{"", 0, std::nullopt}));
  EXPECT_EQ(p.warnings, std::vector<std::string>{std::string(notes::kAutomation)});

  ConvertedProject zero = read_xml(dir, R"(<Project><Transport><Tempo value="0"/></Transport>
    <Structure><Track id="a"/></Structure>
    <Arrangement><Lanes track="a"><Clips><Clip time="1" duration="1"><Notes/></Clip></Clips></Lanes></Arrangement>
    </Project>)",
                                   {{"metadata.xml", "<MetaData><Title>"}});
  // The zero is kept in the model, but times can't be computed by dividing by it. The clip at beat
  // 1 lands at 60 s, as it would at one beat per minute.
  EXPECT_EQ(zero.tempo, 0);
  EXPECT_EQ(zero.name, "");
  EXPECT_EQ(zero.tracks[0].clips[0].position, 60);
}

TEST(DawprojectReader, TracksClipContentAndNotes) {
  TempDir dir;
  std::string xml = R"(<Project>
    <Transport><Tempo value="120"/></Transport>
    <Structure>
      <Track id="m"><Channel role="master"/><Track id="hidden"/></Track>
      <Track id="g" name="Group"><Channel role="submix"><Devices><Vst3Plugin/></Devices></Channel>
        <Track id="c" name="Child"/></Track>
    </Structure>
    <Arrangement>
      <Lanes timeUnit="beats">
        <Lanes track="c"><Clips>
          <Clip time="0" duration="4" contentTimeUnit="beats" playStart="4">
            <Warps contentTimeUnit="seconds"><Audio><File path="/abs/a.wav" external="true"/></Audio>
              <Warp time="0" contentTime="1.5"/><Warp time="4" contentTime="3"/></Warps>
          </Clip>
          <Clip time="0" duration="4" contentTimeUnit="beats" playStart="2"><Notes>
            <Note time="1" duration="1" key="61" vel="0.5"/><Note time="3" key="300" channel="x"/>
            <Note time="2.5" duration="0.5" key="62" channel="3" vel="1.5"/></Notes></Clip>
          <Clip time="2" duration="4" contentTimeUnit="seconds" playStart="3"><Clips timeUnit="seconds">
            <Clip time="3" duration="1"><Audio><File path="../rel/b.wav" external="true"/></Audio></Clip></Clips></Clip>
          <Clip time="0" duration="1"><Audio><File path="x.wav" external="true"/></Audio><Notes/></Clip>
          <Clip time="0" duration="1"><Video/></Clip>
          <Clip time="0" duration="1"><Audio/></Clip>
        </Clips></Lanes>
        <Lanes track="m"><Clips><Clip time="0" duration="1"><Notes/></Clip></Clips></Lanes>
      </Lanes>
      <TempoAutomation/>
    </Arrangement>
    <Scenes><Scene/></Scenes>
  </Project>)";
  ConvertedProject p = read_xml(dir, xml);
  // The track with the master role is left out together with the track nested in it and the clips
  // on its lane, so the group alone remains.
  ASSERT_EQ(p.tracks.size(), 1u);
  EXPECT_EQ(p.tracks[0].name, "Group");
  ASSERT_EQ(p.tracks[0].children.size(), 1u);
  const auto& clips = p.tracks[0].children[0].clips;
  // Six clips are given on this track. The one with a video and the one whose Audio names no file
  // hold nothing the model can take.
  ASSERT_EQ(clips.size(), 4u);
  // The play start of 4 beats is 2 s at 120 beats per minute, and the first warp point begins 1.5
  // s into the file, giving 3.5. The second point would put beat 4 at 3 s, but the warping isn't
  // followed, which the kWarped warning reports.
  EXPECT_EQ(std::get<AudioContent>(clips[0].content), (AudioContent{"/abs/a.wav", 3.5}));
  const auto& notes_read = std::get<MidiContent>(clips[1].content).notes;
  // The clip plays from beat 2, so the note that runs from beat 1 to 2 is over before it starts
  // and is dropped. Starts are then counted from the play start: the note at beat 3 starts at 1,
  // the one at 2.5 at 0.5. Document order is kept, not sorted by start.
  ASSERT_EQ(notes_read.size(), 2u);
  // Values that are absent or unusable take defaults: length 0.25, velocity 0.8, key 60 in place
  // of 300 and channel 0 in place of "x".
  EXPECT_EQ(notes_read[0], (MidiNote{1, 0.25, 0.8, 60, 0}));
  EXPECT_EQ(notes_read[1], (MidiNote{0.5, 0.5, 1.5, 62, 3}));
  // The holding clip starts at 2 beats (1 s) and plays from 3 s in: the inner clip at 3 s lands at 1 s.
  EXPECT_EQ(clips[2].position, 1.0);
  // A relative external path is resolved against the folder that holds the archive, and its ".."
  // is left in place.
  EXPECT_EQ(std::get<AudioContent>(clips[2].content).path, (dir.path() / "../rel/b.wav").string());
  // When a clip holds both audio and notes, the audio is taken.
  EXPECT_TRUE(std::holds_alternative<AudioContent>(clips[3].content));
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{std::string(notes::kWarped), std::string(notes::kTempoFlattened),
                                      std::string(notes::kPlugins), std::string(notes::kScenes)}));
}

// A clip holding clips mutes, names and bounds them: what lies outside its window is never heard.
TEST(DawprojectReader, AHoldingClipMutesNamesAndTrimsWhatItHolds) {
  TempDir dir;
  std::string xml = R"(<Project>
    <Transport><Tempo value="120"/></Transport>
    <Structure><Track id="t" name="T"/></Structure>
    <Arrangement><Lanes timeUnit="seconds"><Lanes track="t"><Clips>
      <Clip time="10" duration="4" contentTimeUnit="seconds" playStart="0" enable="false" name="Verse">
        <Clips timeUnit="seconds">
          <Clip time="-1" duration="2"><Audio><File path="/a.wav" external="true"/></Audio></Clip>
          <Clip time="3" duration="3" name="Tail"><Audio><File path="/b.wav" external="true"/></Audio></Clip>
          <Clip time="5" duration="1"><Audio><File path="/c.wav" external="true"/></Audio></Clip>
          <Clip time="-1" duration="2" contentTimeUnit="seconds"><Notes>
            <Note time="0.25" duration="0.25" key="60"/><Note time="1.5" duration="0.25" key="62"/></Notes></Clip>
        </Clips></Clip>
    </Clips></Lanes></Lanes></Arrangement>
  </Project>)";
  ConvertedProject p = read_xml(dir, xml);
  ASSERT_EQ(p.tracks.size(), 1u);
  const auto& clips = p.tracks[0].clips;
  // The holding clip shows its content from 0 to 4 s, placed at 10 s. The inner clip that starts
  // at 5 s lies wholly outside and disappears.
  ASSERT_EQ(clips.size(), 3u);
  for (const auto& clip : clips) EXPECT_TRUE(clip.mute);
  // An inner clip without a name takes the holding clip's; "Tail" below keeps its own.
  EXPECT_EQ(clips[0].name, "Verse");
  EXPECT_EQ(clips[0].position, 10.0);
  EXPECT_EQ(clips[0].length, 1.0);
  // The inner clip runs from -1 to 1 s, so its first second is cut. It starts at 10 s with length
  // 1, and the offset moves on by the same 1 s to keep the audio in place.
  EXPECT_EQ(std::get<AudioContent>(clips[0].content), (AudioContent{"/a.wav", 1.0}));
  EXPECT_EQ(clips[1].name, "Tail");
  EXPECT_EQ(clips[1].position, 13.0);
  // From 3 to 6 s, cut at the window's end of 4 s, leaves 1 s.
  EXPECT_EQ(clips[1].length, 1.0);
  const auto& notes_kept = std::get<MidiContent>(clips[2].content).notes;
  ASSERT_EQ(notes_kept.size(), 1u);
  EXPECT_EQ(notes_kept[0].key, 62);
  // The window opens 1 s into this clip's notes, so the note at 0.25 s is gone and the one at 1.5
  // s starts 0.5 s in, which is 1 beat at 120 beats per minute.
  EXPECT_DOUBLE_EQ(notes_kept[0].start, 1.0);
}

// A linked (alias) clip plays content held elsewhere; it is left out, and the user is told.
TEST(DawprojectReader, AliasClipsAreLeftOutWithANote) {
  TempDir dir;
  std::string xml = R"(<Project>
    <Structure><Track id="t" name="T"/></Structure>
    <Arrangement><Lanes track="t"><Clips>
      <Clip time="0" duration="4"><Notes id="n1"><Note time="0" duration="1" key="60"/></Notes></Clip>
      <Clip time="4" duration="4" reference="n1"/>
    </Clips></Lanes></Arrangement>
  </Project>)";
  ConvertedProject p = read_xml(dir, xml);
  ASSERT_EQ(p.tracks.size(), 1u);
  EXPECT_EQ(p.tracks[0].clips.size(), 1u);
  EXPECT_EQ(p.warnings, (std::vector<std::string>{std::string(notes::kAliasClips)}));
}

TEST(DawprojectReader, ExtractsMediaOncePerEntryUnderFreeNames) {
  TempDir dir;
  test::write_file(dir / "Media" / "kick.wav", "older");
  test::write_file(dir / "Media" / "kick (2).wav", "older");
  std::filesystem::create_directories(dir / "elsewhere");
  // The link's target doesn't exist, so a check that follows links would call snare.wav free, and
  // writing there would create a file outside the media folder. The reader has to count the link
  // itself as a taken name.
  std::filesystem::create_symlink(dir / "elsewhere" / "target.wav", dir / "Media" / "snare.wav");
  std::string clip_of = R"(<Clip time="0" duration="1"><Audio><File path="%"/></Audio></Clip>)";
  auto clip = [&](const std::string& path) {
    std::string c = clip_of;
    return c.replace(c.find('%'), 1, path);
  };
  std::string xml =
      "<Project><Structure><Track id=\"t\"/></Structure><Arrangement><Lanes track=\"t\"><Clips>" +
      clip("audio/kick.wav") + clip("audio/kick.wav") + clip("audio/snare.wav") + clip("audio/..") +
      clip("audio/") + clip("audio/none.wav") + "</Clips></Lanes></Arrangement></Project>";
  ConvertedProject p = read_xml(
      dir, xml,
      {{"audio/kick.wav", "KICK"}, {"audio/snare.wav", "SNARE"}, {"audio/..", "x"}, {"audio/", "y"}});
  const auto& clips = p.tracks.at(0).clips;
  ASSERT_EQ(clips.size(), 3u);
  std::string kick = std::get<AudioContent>(clips[0].content).path;
  // kick.wav and kick (2).wav are taken, so the next free number is used and the older files keep
  // their content.
  EXPECT_EQ(kick, (dir / "Media" / "kick (3).wav").string());
  // Both clips name the same entry, so they share one extracted file.
  EXPECT_EQ(std::get<AudioContent>(clips[1].content).path, kick);
  EXPECT_EQ(test::read_file(kick), "KICK");
  EXPECT_EQ(std::get<AudioContent>(clips[2].content).path, (dir / "Media" / "snare (2).wav").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "target.wav"));
  EXPECT_EQ(test::read_file(dir / "Media" / "kick.wav"), "older");
  // The first two entries exist but end in no usable file name, and the third isn't in the
  // archive. Each costs its own clips and a warning, not the whole read.
  for (std::string entry : {"audio/..", "audio/", "audio/none.wav"}) {
    std::string note = "Couldn't take " + entry + " out of the archive; its clips were left out.";
    EXPECT_NE(std::find(p.warnings.begin(), p.warnings.end(), note), p.warnings.end()) << entry;
  }
}

TEST(DawprojectReader, AMediaFolderThatIsALinkIsRefusedByName) {
  TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "Media");
  std::string xml = R"(<Project><Structure><Track id="t"/></Structure><Arrangement><Lanes track="t"><Clips>)"
                    R"(<Clip time="0" duration="1"><Audio><File path="audio/kick.wav"/></Audio></Clip>)"
                    "</Clips></Lanes></Arrangement></Project>";
  // Unlike an entry that can't be taken out, an unusable media folder fails the whole read, and
  // nothing is written through the link.
  EXPECT_EQ(error_of([&] {
              read_xml(dir, xml, {{"audio/kick.wav", "KICK"}});
            }),
            (dir / "Media").string() + " is a link, not a folder");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

// Lowers the uncompressed size the archive declares for `entry` to `size`, in its local and
// central headers, as a hostile archive would.
void declare_size(const std::filesystem::path& archive, const std::string& entry, uint32_t size) {
  std::string bytes = test::read_file(archive);
  auto put = [&](std::size_t at) {
    // ZIP stores its numbers lowest byte first.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // In a ZIP local header the uncompressed size is at byte 22 and the name at byte 30; in a
  // central header they are at 24 and 46. Both copies are changed so that they agree.
  for (auto [signature, name_at, size_at] :
       {std::tuple{std::string("PK\x03\x04"), 30, 22}, std::tuple{std::string("PK\x01\x02"), 46, 24}}) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4)) {
      // Matches any entry whose name begins with `entry`, so the names in a test archive must not
      // be prefixes of one another.
      if (bytes.compare(at + name_at, entry.size(), entry) == 0) put(at + size_at);
    }
  }
  test::write_file(archive, bytes);
}

// The error code form makes a folder that doesn't exist give an empty list instead of an
// exception. Names are sorted because directory order isn't fixed.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Has clips for two entries. A test may pack only the first, in which case the snare clip is
// merely one the reader can't fill.
const std::string kKickProject =
    "<Project><Structure><Track id=\"t\"/></Structure><Arrangement><Lanes track=\"t\"><Clips>"
    "<Clip time=\"0\" duration=\"1\"><Audio><File path=\"audio/kick.wav\"/></Audio></Clip>"
    "<Clip time=\"1\" duration=\"1\"><Audio><File path=\"audio/snare.wav\"/></Audio></Clip>"
    "</Clips></Lanes></Arrangement></Project>";

TEST(DawprojectReader, AnEntryStopsWhereItPassesItsDeclaredSize) {
  TempDir dir;
  write_archive(dir / "in.dawproject", kKickProject,
                {{"audio/kick.wav", std::string(4 << 20, '\0')}, {"audio/snare.wav", "SNARE"}});
  // Has to happen between writing and reading, so the test calls read_dawproject itself; read_xml
  // would write the archive afresh and undo the change.
  declare_size(dir / "in.dawproject", "audio/kick.wav", 1000);
  ConvertedProject p = read_dawproject(dir / "in.dawproject", dir / "Media");
  // Only the kick's clip is lost; the entry after it is still extracted.
  ASSERT_EQ(p.tracks.at(0).clips.size(), 1u);
  EXPECT_EQ(test::read_file(std::get<AudioContent>(p.tracks[0].clips[0].content).path), "SNARE");
  EXPECT_NE(std::find(p.warnings.begin(), p.warnings.end(),
                      "Couldn't take audio/kick.wav out of the archive; its clips were left out."),
            p.warnings.end());
  // Nothing of the inflated entry stays, not even under a temporary name.
  EXPECT_EQ(listing(dir / "Media"), std::vector<std::string>{"snare.wav"});
}

TEST(DawprojectReader, AudioPastTheBoundOrTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  write_archive(dir / "in.dawproject", kKickProject,
                {{"audio/kick.wav", std::string(600, 'k')}, {"audio/snare.wav", std::string(600, 's')}});
  MediaExtraction bounded;
  // The two entries are 600 bytes each: neither passes 1000 alone, but their sum of 1200 does.
  bounded.total_bytes = 1000;
  EXPECT_EQ(error_of([&] { read_dawproject(dir / "in.dawproject", dir / "Media", bounded); }),
            "The archive's audio would take 1.2 kB once taken out, more than the 1.0 kB one conversion "
            "may write");
  // The total is checked before the media folder is made, so a refusal leaves no trace.
  EXPECT_FALSE(std::filesystem::exists(dir / "Media"));
  // A total equal to the bound is still allowed.
  bounded.total_bytes = 1200;
  EXPECT_EQ(error_of([&] { read_dawproject(dir / "in.dawproject", dir / "Media", bounded); }), "no error");

  test::SmallDisk disk(dir / "disk", 256 << 10);
  // Skipping ends the test here, so the checks of the bound above have already run whether or not
  // the disk could be mounted.
  if (!disk.ok()) GTEST_SKIP() << "mounting a small file system needs root";
  write_archive(dir / "big.dawproject", kKickProject, {{"audio/kick.wav", std::string(1 << 20, '\0')}});
  std::string error = error_of([&] { read_dawproject(dir / "big.dawproject", disk.path() / "Media"); });
  EXPECT_EQ(error.rfind("Not enough free space in " + (disk.path() / "Media").string() +
                            " for the archive's audio: it needs 1.0 MB, ",
                        0),
            0u)
      << error;
  EXPECT_TRUE(listing(disk.path()).empty());

  // One byte short: the two sizes read alike, so the message says what is missing.
  struct statvfs info {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &info), 0);
  // Counts the blocks available to ordinary users, in units of the fragment size, and widens both
  // before multiplying so that the product is computed in 64 bits.
  uint64_t free = uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
  write_archive(dir / "near.dawproject", kKickProject, {{"audio/kick.wav", std::string(free + 1, '\0')}});
  error = error_of([&] { read_dawproject(dir / "near.dawproject", disk.path() / "Media"); });
  EXPECT_TRUE(error.ends_with(" are free. Free another 1 byte, then try again.")) << error;
}

TEST(DawprojectReader, AFailureToWriteTheMediaFailsTheReadWithTheSystemsMessage) {
  TempDir dir;
  write_archive(dir / "in.dawproject", kKickProject, {{"audio/kick.wav", std::string(256 << 10, 'k')}});
  std::string error;
  {
    // The limit of 64 KiB is a quarter of the entry, so the write fails partway. The inner block
    // lifts it before the test writes another file.
    test::FileSizeLimit limit(64 << 10);
    error = error_of([&] { read_dawproject(dir / "in.dawproject", dir / "Media"); });
  }
  EXPECT_EQ(error, "writing " + (dir / "Media" / "kick.wav").string() + ": File too large");
  // The part already written is removed when the write fails.
  EXPECT_TRUE(listing(dir / "Media").empty());

  // A media folder that can't be made is the conversion's failure too, not a dropped clip.
  test::write_file(dir / "blocked", "a file where the folder goes");
  error = error_of([&] { read_dawproject(dir / "in.dawproject", dir / "blocked" / "Media"); });
  EXPECT_EQ(error, "opening " + (dir / "blocked").string() + ": Not a directory");
}

// The project Bitwig Studio 5.0 saved for the format's own documentation (see the fixtures'
// README): nested clips, warped audio in beats, a plug-in and a master track. Its audio file
// isn't published, so a short WAV stands in under the entry name the project gives.
TEST(DawprojectReader, AProjectSavedByBitwigStudio) {
  TempDir dir;
  std::filesystem::path fixture = std::filesystem::path(VELLORA_SOURCE_DIR) / "tests" / "fixtures" /
                                  "dawproject" / "bitwig-studio-5.0-example" / "project.xml";
  std::string xml = test::read_file(fixture);
  // Stops here if the fixture couldn't be read, since the later checks would only repeat that
  // failure.
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(test::xmllint_problems(xml, "Project.xsd"), "");
  test::write_wav(dir / "loop.wav", 2, 48000, 4800);
  write_archive(dir / "Beat.dawproject", xml,
                {{"audio/Drumfunk3 170bpm.wav", test::read_file(dir / "loop.wav")}});

  ConvertedProject p = read_dawproject(dir / "Beat.dawproject", dir / "Media");
  const double beat = 60.0 / 149;
  EXPECT_EQ(p.tempo, 149);
  EXPECT_EQ(p.numerator, 4u);
  EXPECT_EQ(p.warnings,
            (std::vector<std::string>{std::string(notes::kWarped), std::string(notes::kPlugins)}));
  ASSERT_EQ(p.tracks.size(), 2u);  // the master isn't a track of the model

  const ConvertedTrack& bass = p.tracks[0];
  EXPECT_EQ(bass.name, "Bass");
  EXPECT_EQ(bass.color, "#a2eabf");
  EXPECT_DOUBLE_EQ(bass.volume, 0.65914);
  EXPECT_DOUBLE_EQ(bass.pan, 0);
  ASSERT_EQ(bass.clips.size(), 1u);
  EXPECT_DOUBLE_EQ(bass.clips[0].length, 8 * beat);
  const auto& notes = std::get<MidiContent>(bass.clips[0].content).notes;
  ASSERT_EQ(notes.size(), 9u);
  // Note starts and lengths are beats and so don't depend on the tempo, unlike the clip lengths,
  // which are multiplied by `beat`.
  EXPECT_EQ(notes[4], (MidiNote{0.5, 0.25, 0.787402, 64, 0}));
  EXPECT_EQ(notes[6], (MidiNote{1.5, 2.5, 0.787402, 53, 0}));

  const ConvertedTrack& loop = p.tracks[1];
  EXPECT_EQ(loop.name, "Drumloop");
  ASSERT_EQ(loop.clips.size(), 1u);
  EXPECT_DOUBLE_EQ(loop.clips[0].position, 0);
  EXPECT_DOUBLE_EQ(loop.clips[0].length, 8.00003433227539 * beat);
  const auto& audio = std::get<AudioContent>(loop.clips[0].content);
  EXPECT_EQ(audio.path, (dir / "Media" / "Drumfunk3 170bpm.wav").string());
  EXPECT_EQ(audio.offset, 0);
  EXPECT_EQ(test::read_file(audio.path), test::read_file(dir / "loop.wav"));

  // Written again, it is a document the schema accepts, with the same tracks and notes.
  write_dawproject(p, dir / "Again.dawproject", true);
  EXPECT_EQ(test::dawproject_problems(dir / "Again.dawproject"), "");
  ConvertedProject again = read_dawproject(dir / "Again.dawproject", dir / "Media again");
  ASSERT_EQ(again.tracks.size(), 2u);
  ASSERT_EQ(again.tracks[0].clips.size(), 1u);
  // Lengths are written with nine decimals, so 8 * 60 / 149 comes back rounded by up to 5e-10. The
  // notes need no such tolerance and are compared exactly.
  EXPECT_NEAR(again.tracks[0].clips[0].length, 8 * beat, 1e-9);
  EXPECT_EQ(std::get<MidiContent>(again.tracks[0].clips[0].content).notes, notes);
}

TEST(DawprojectRoundTrip, WhatTheWriterWritesReadsBack) {
  TempDir dir;
  test::write_wav(dir / "src" / "loop.wav", 2, 44100, 441);
  ConvertedProject p;
  p.name = "Round";
  p.tempo = 97.5;
  p.numerator = 6;
  p.denominator = 8;
  p.markers = {Marker{"M", 1.25, std::nullopt}, Marker{"R", 2, 3.0}};
  ConvertedTrack group;
  group.name = "G";
  group.color = "#12abef";
  group.solo = true;
  ConvertedTrack inner_group;
  inner_group.name = "Inner";
  ConvertedTrack audio_track;
  audio_track.name = "Audio";
  audio_track.mute = true;
  audio_track.pan = -0.5;
  audio_track.volume = 0.7;
  ConvertedClip a;
  a.name = "clip one";
  // Uses all nine decimals the writer keeps; one more digit would be rounded away and break the
  // exact comparison at the end.
  a.position = 1.123456789;
  a.length = 2.5;
  a.fade_in = 0.1;
  a.fade_out = 0.2;
  a.mute = true;
  a.content = AudioContent{(dir / "src" / "loop.wav").string(), 0.75};
  audio_track.clips = {a};
  ConvertedTrack midi_track;
  ConvertedClip m;
  m.position = 4;
  m.length = 2;
  // The later note comes first on purpose of the comparison: neither writer nor reader may sort
  // the notes by start.
  m.content = MidiContent{{MidiNote{0.5, 0.25, 0.75, 64, 9}, MidiNote{0, 1, 0.5, 60, 0}}};
  midi_track.clips = {m};
  inner_group.children = {audio_track};
  group.children = {inner_group, midi_track};
  p.tracks = {group};

  for (bool embed : {false, true}) {
    std::filesystem::path out = dir / (embed ? "embedded.dawproject" : "external.dawproject");
    write_dawproject(p, out, embed);
    EXPECT_EQ(test::dawproject_problems(out), "");
    ConvertedProject back = read_dawproject(out, dir / "Media");
    ConvertedProject expected = p;
    // The end of the region is the one value expected to be lost: the marker from 2 to 3 comes
    // back as a plain marker at 2.
    expected.markers[1].region_end.reset();
    expected.warnings.clear();
    if (embed) {
      auto& content = std::get<AudioContent>(expected.tracks[0].children[0].children[0].clips[0].content);
      // Embedding moves the audio to the extracted copy. The name has no number because the
      // external pass before it extracts nothing into the shared media folder.
      content.path = (dir / "Media" / "loop.wav").string();
    }
    EXPECT_EQ(back, expected) << (embed ? "embedded" : "external");
  }
}

}  // namespace
}  // namespace vellora
