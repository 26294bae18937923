/*
 * Checks how new session files are named, written and placed. The first tests cover the building
 * blocks: version numbering, quoting, colours and the REAPER text, which is read back through the
 * project reader to show that it keeps its meaning. The later ones call new_daw_session_file,
 * which copies a given template, or else generates REAPER text or a DAWproject file, and gives
 * nothing for a DAW it can't generate for. Version numbers come from what is already in the
 * folder, so calls within a test build on each other and their order matters.
 */
#include "core/templates/session_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/convert/dawproject.h"
#include "core/convert/reaper_reader.h"
#include "core/formats/rpp.h"
#include "core/templates/reaper_spec.h"
#include "support/message_of.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

using test::message_of;

// The next number is one above the highest found for the base, whatever the extension, separator
// or digit count, and folders count as well.
TEST(NextVersionName, CountsEveryEntryOfTheBaseIgnoringAsciiCase) {
  TempDir tmp;
  EXPECT_EQ(next_version_name(tmp / "missing", "Song"), "Song_v001");
  write_file(tmp / "Song_v001.rpp", "");
  write_file(tmp / "song-v7.ptx", "");
  write_file(tmp / "Song.rpp", "");
  write_file(tmp / "SONG_V003.rpp", "");
  fs::create_directories(tmp / "Song_v003");
  // The entries give 1, 7, 3 and 3, and the plain Song.rpp gives none, so the result is 7 + 1 = 8.
  // The gaps are not filled.
  EXPECT_EQ(next_version_name(tmp.path(), "Song"), "Song_v008");
  fs::create_directories(tmp / "Mix_v999");
  // Three digits is a minimum width, not a limit.
  EXPECT_EQ(next_version_name(tmp.path(), "Mix"), "Mix_v1000");
  // These bytes are an upper-case and a lower-case a-umlaut. Only ASCII letters are folded, so
  // they are different bases and numbering starts afresh.
  write_file(tmp / "\xC3\x84rger_v004.rpp", "");
  EXPECT_EQ(next_version_name(tmp.path(), "\xC3\xA4rger"), "\xC3\xA4rger_v001");
}

// Quotes are added for an empty value, for whitespace and for a leading quote mark. Double quotes
// come first, then single ones if the text holds a double quote. When all three marks occur no
// delimiter is free, so inner double quotes turn into single ones. Line breaks become spaces one
// for one; left in, "<TRACK" would start a line of its own and read as a new block.
TEST(QuoteRppString, QuotesOnlyWhatNeedsItAndKeepsOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"Bass", "Bass"},
      {"Lead Vox", "\"Lead Vox\""},
      {"'quoted", "\"'quoted\""},
      {"`tick", "\"`tick\""},
      {"a \"b\"", "'a \"b\"'"},
      {"a\"b'c`d e", "\"a'b'c`d e\""},
      {"Vox\n  <TRACK", "\"Vox   <TRACK\""},
      {"Vox\r\nNAME x", "\"Vox  NAME x\""},
      {"tab\there", "\"tab here\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_rpp_string(c.in), c.out) << c.in;
    // Whatever the input, the reader must see the keyword and exactly one value.
    EXPECT_EQ(split_rpp_line("NAME " + quote_rpp_string(c.in)).size(), 2u) << c.in;
  }
}

TEST(ReaperPeakColour, ReadsSixHexDigitsAsBlueGreenRed) {
  // Red ff, green 80 and blue 00 are packed in reverse as 0x0080ff, which is 33023. Adding the
  // flag bit 0x1000000, 16777216, gives 16810239.
  EXPECT_EQ(reaper_peak_colour("#ff8000"), 16810239u);
  EXPECT_EQ(reaper_peak_colour("ff8000"), 16810239u);
  EXPECT_EQ(reaper_peak_colour("##FF8000"), 16810239u);
  // Wrong lengths and non-hex digits give no colour at all, not a partial one.
  for (const char* none : {"", "#fff", "#ff8000aa", "#gg0000"})
    EXPECT_FALSE(reaper_peak_colour(none)) << none;
}

TEST(WriteReaperTemplate, ReadsBackWithTracksFoldersAndColours) {
  ReaperSpec spec;
  spec.sample_rate = 44100;
  spec.tempo = 92.5;
  spec.beats_per_bar = 7;
  spec.tracks = {{"Drums", "#d4645a", false}, {"Kick", "#d4645a", true}, {"Snare", "", true},
                 {"Bass", "#e0a24a", false},  {"Lead Vox", "", false},   {"Choir", "#a46ad6", true}};
  std::string text = write_reaper_template_rpp(spec);
  ASSERT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("  TEMPO 92.5 7 4\n"), std::string::npos);
  EXPECT_NE(text.find("  SAMPLERATE 44100 1 0\n"), std::string::npos);
  // Collects the folder codes in track order. A track followed by a child opens a folder with "1
  // 1", the last child closes it with "2 -1", and the others get "0 0". Choir shows that a folder
  // is also closed when the list ends.
  std::vector<std::string> codes;
  RppLines lines(text);
  while (auto line = lines.next()) {
    auto tokens = split_rpp_line(*line);
    if (!tokens.empty() && tokens[0] == "ISBUS") codes.push_back(tokens[1] + " " + tokens[2]);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"1 1", "0 0", "2 -1", "0 0", "1 1", "2 -1"}));

  ConvertedProject read = read_reaper_project(text, "/tmp");
  EXPECT_DOUBLE_EQ(read.tempo, 92.5);
  EXPECT_EQ(read.numerator, 7u);
  EXPECT_EQ(read.sample_rate, 44100u);
  // The six flat entries fold into three top-level tracks: Drums with two children, Bass, and Lead
  // Vox with one.
  ASSERT_EQ(read.tracks.size(), 3u);
  EXPECT_EQ(read.tracks[0].name, "Drums");
  EXPECT_EQ(read.tracks[0].color, "#d4645a");
  ASSERT_EQ(read.tracks[0].children.size(), 2u);
  EXPECT_EQ(read.tracks[0].children[1].name, "Snare");
  EXPECT_EQ(read.tracks[0].children[1].color, std::nullopt);
  EXPECT_EQ(read.tracks[1].name, "Bass");
  EXPECT_EQ(read.tracks[2].name, "Lead Vox");
  ASSERT_EQ(read.tracks[2].children.size(), 1u);
  EXPECT_EQ(read.tracks[2].children[0].color, "#a46ad6");
}

TEST(WriteReaperTemplate, FirstTrackNeverChildAndWholeTempoHasNoFraction) {
  // Marked as a child, but no track comes before it to be its parent, so it is written as an
  // ordinary track. Its empty colour writes no PEAKCOL line.
  ReaperSpec spec{48000, 120.0, 4, {{"Solo", "", true}}};
  std::string text = write_reaper_template_rpp(spec);
  EXPECT_NE(text.find("  TEMPO 120 4 4\n"), std::string::npos);
  EXPECT_NE(text.find("    ISBUS 0 0\n"), std::string::npos);
  EXPECT_EQ(text.find("PEAKCOL"), std::string::npos);
  EXPECT_EQ(read_reaper_project(write_reaper_template_rpp({48000, 120, 4, {}}), "/tmp").tracks.size(), 0u);
}

TEST(NewDawSessionFile, GeneratesWhatEachDawOpens) {
  TempDir tmp;
  // Neither level of this folder exists yet; the call has to create both.
  fs::path folder = tmp / "Sessions" / "01 Intro";
  auto reaper = new_daw_session_file(folder, "Intro", Daw::reaper, std::nullopt, 96000);
  ASSERT_TRUE(reaper);
  EXPECT_EQ(reaper->path, folder / "Intro_v001.rpp");
  EXPECT_EQ(reaper->how, "generated");
  std::string text = read_file(reaper->path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_EQ(text.substr(text.size() - 2), ">\n");
  EXPECT_NE(text.find("  SAMPLERATE 96000 1 0\n"), std::string::npos);

  auto dawproject = new_daw_session_file(folder, "Intro", Daw::bitwig, std::nullopt, 44100);
  ASSERT_TRUE(dawproject);
  // Numbering is shared between DAWs: Intro_v001.rpp already uses 1, so this file gets 2 despite
  // its other extension.
  EXPECT_EQ(dawproject->path, folder / "Intro_v002.dawproject");
  EXPECT_EQ(dawproject->how, "dawproject");
  ConvertedProject model = read_dawproject(dawproject->path, tmp / "media");
  // The project inside carries the plain base name, without the version suffix.
  EXPECT_EQ(model.name, "Intro");
  ASSERT_EQ(model.tracks.size(), 1u);
  EXPECT_EQ(model.tracks[0].name, "Audio 1");

  // There is no template and no generated form for this DAW, so the result is empty rather than an
  // error.
  EXPECT_FALSE(new_daw_session_file(folder, "Intro", Daw::pro_tools, std::nullopt, 48000));
  // Nothing half-made is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u);
}

// Asked again (another click, another DAW that opens DAWproject), the file nobody has saved a
// session from yet is given back rather than another one made beside it.
TEST(NewDawSessionFile, ADawprojectFileWaitingIsGivenBack) {
  TempDir tmp;
  fs::path folder = tmp / "01 Intro";
  auto first = new_daw_session_file(folder, "Intro", Daw::bitwig, std::nullopt, 48000);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->waiting);
  // The steps share one folder and must run in this order. Version 1 is handed back until a
  // session with the same base and version, Intro_v001.bwproject, appears beside it. The next
  // request then makes version 3, because the REAPER file took 2, and Cubase is given that one in
  // turn.
  struct Step {
    Daw daw;
    const char* saved_beside;  // a session the DAW saved from the waiting file, or nullptr
    const char* path;
    bool waiting;
  } steps[] = {
      {Daw::bitwig, nullptr, "Intro_v001.dawproject", true},
      {Daw::studio_pro, nullptr, "Intro_v001.dawproject", true},
      {Daw::reaper, nullptr, "Intro_v002.rpp", false},
      {Daw::bitwig, "Intro_v001.bwproject", "Intro_v003.dawproject", false},
      {Daw::cubase, nullptr, "Intro_v003.dawproject", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    if (step.saved_beside) write_file(folder / step.saved_beside, "saved by the DAW");
    auto made = new_daw_session_file(folder, "Intro", step.daw, std::nullopt, 48000);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path, folder / step.path);
    EXPECT_EQ(made->waiting, step.waiting);
    EXPECT_EQ(made->how, step.daw == Daw::reaper ? "generated" : "dawproject");
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  // Two DAWproject files, one REAPER file and the session written by the fourth step; requests
  // that were handed a waiting file added nothing.
  EXPECT_EQ(entries, 4u);
}

TEST(NewDawSessionFile, CopiesTemplatesAndRefusesOnesWithoutExtension) {
  TempDir tmp;
  write_file(tmp / "Empty.logicx" / "Alternatives" / "000" / "ProjectData", "data");
  fs::create_symlink("Alternatives", tmp / "Empty.logicx" / "Link");
  // A link back up the tree would make a followed copy endless.
  fs::create_symlink("..", tmp / "Empty.logicx" / "Alternatives" / "up");
  fs::path folder = tmp / "out";
  auto made = new_daw_session_file(folder, "Song", Daw::logic, tmp / "Empty.logicx", 48000);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, folder / "Song_v001.logicx");
  EXPECT_EQ(made->how, "template");
  EXPECT_EQ(read_file(made->path / "Alternatives" / "000" / "ProjectData"), "data");
  EXPECT_TRUE(fs::is_symlink(made->path / "Link"));
  // The link keeps its relative target as written, so in the copy it points within the copied
  // bundle.
  EXPECT_EQ(fs::read_symlink(made->path / "Alternatives" / "up"), "..");

  write_file(tmp / "Blank.RPP", "<REAPER_PROJECT\n>\n");
  // A template overrides the choice by DAW: Pro Tools gets nothing without one, yet here the file
  // is copied. The extension keeps the template's spelling, and the Logic bundle has already used
  // version 1.
  auto rpp = new_daw_session_file(folder, "Song", Daw::pro_tools, tmp / "Blank.RPP", 48000);
  ASSERT_TRUE(rpp);
  EXPECT_EQ(rpp->path, folder / "Song_v002.RPP");

  write_file(tmp / "Empty", "");
  EXPECT_EQ(
      message_of([&] { new_daw_session_file(tmp / "made", "Song", Daw::reaper, tmp / "Empty", 48000); }),
      "template has no extension");
  // The target folder is made before the extension is checked, so it remains after the refusal.
  EXPECT_TRUE(fs::is_directory(tmp / "made"));
  EXPECT_EQ(message_of([&] { new_daw_session_file(folder, "Song", Daw::reaper, tmp / "gone.rpp", 48000); }),
            "The session template " + (tmp / "gone.rpp").string() + " was not found");
}

TEST(NewDawSessionFile, NeverOverwritesASessionWhoseNameIsTaken) {
  TempDir tmp;
  // Version 9999 is the last one the suffix rule recognises, so the next name is offered
  // again and again: the file already there must survive and the new one move on.
  write_file(tmp / "Song_v9999.rpp", "old");
  write_file(tmp / "Song_v10000.rpp", "mine");
  auto made = new_daw_session_file(tmp.path(), "Song", Daw::reaper, std::nullopt, 48000);
  ASSERT_TRUE(made);
  // The highest recognised version is 9999, so 10000 is tried first. That name is taken, and the
  // call moves on to 10001.
  EXPECT_EQ(made->path, tmp / "Song_v10001.rpp");
  EXPECT_EQ(read_file(tmp / "Song_v10000.rpp"), "mine");

  // Calls at the same moment each get a file of their own.
  fs::path folder = tmp / "race";
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the vector never reallocates and each thread writes only
  // its own element. The index is captured by value because the loop goes on changing it.
  std::vector<fs::path> paths(6);
  for (size_t i = 0; i < paths.size(); ++i) {
    threads.emplace_back(
        [&, i] { paths[i] = new_daw_session_file(folder, "Mix", Daw::reaper, std::nullopt, 48000)->path; });
  }
  for (auto& t : threads) t.join();
  // unique only drops equal neighbours, so the paths must be sorted first. Getting end() back
  // means all six differ.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace
}  // namespace vellora
