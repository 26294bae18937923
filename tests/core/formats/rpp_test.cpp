#include "core/formats/rpp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/parse/dispatch.h"
#include "core/parse/reaper.h"
#include "support/reader_test_util.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using Tokens = std::vector<std::string>;

TEST(RppTokenizer, SplitsLinesAsWritten) {
  struct Case {
    const char* line;
    Tokens tokens;
  } cases[] = {
      {R"(FILE "/a b/c.wav" 1)", {"FILE", "/a b/c.wav", "1"}},
      {R"("")", {""}},
      {" \t ", {}},
      {"NAME 'rest of  line", {"NAME", "rest of  line"}},
      {R"(a"b c)", {R"(a"b)", "c"}},
      {R"("ab"cd)", {"ab", "cd"}},
      {R"("a\"b")", {R"(a\)", R"(b")"}},
      {"`it's` 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"A\xC2\xA0"
       "B\xE3\x80\x80"
       "C\xE2\x80\xAF"
       "D",
       {"A", "B", "C", "D"}},  // Unicode white space
      {"\xC3\xA9t\xC3\xA9 x", {"\xC3\xA9t\xC3\xA9", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_rpp_line(c.line), c.tokens) << c.line;
}

TEST(RppTokenizer, LinesAndFilePaths) {
  const char* text =
      "<ITEM\r\n  FILE \"/x/a.wav\" 1\n\tFILE\t/x/tab.wav\nFILE \"\"\nFILE /x/a.wav\nFILEX /y\nFILE "
      "/x/last.wav";
  EXPECT_EQ(rpp_file_paths(text), (Tokens{"/x/a.wav", "/x/a.wav", "/x/last.wav"}));
  // Only a line that starts with the word names a file, whatever white space leads to it.
  const struct {
    std::string text;
    Tokens paths;
  } cases[] = {
      {"FILE /a\r\n", {"/a"}},
      {"\xC2\xA0\xE3\x80\x80 FILE /a\n", {"/a"}},
      {"<SOURCE FILE /no\nNAME FILE /no\n xFILE /no", {}},
      {"NAME x FILE /no\r\n\r\n  FILE 'b c' FILE /d", {"b c"}},
      {"\n\nFILE /a FILE /b\nFILE", {"/a"}},
      {"FILE \"unclosed", {"unclosed"}},
      {"FILE \"unclosed\r", {"unclosed\r"}},  // no line feed: the carriage return is the path's
  };
  for (const auto& c : cases) EXPECT_EQ(rpp_file_paths(c.text), c.paths) << c.text;
  RppLines lines("a\r\nb\n\nc\n");
  std::vector<std::string> seen;
  while (auto line = lines.next()) seen.emplace_back(*line);
  EXPECT_EQ(seen, (Tokens{"a", "b", "", "c"}));
}

TEST(RppTokenizer, ResolvesAndDedupsPaths) {
  EXPECT_EQ(resolve_media_path("/s", "Audio\\kick.wav"), "/s/Audio/kick.wav");
  // Windows drives and shares are foreign absolute paths: kept as written, never joined.
  EXPECT_EQ(resolve_media_path("/s", "C:\\Audio\\kick.wav"), "C:\\Audio\\kick.wav");
  EXPECT_EQ(resolve_media_path("/s", "d:/Audio/kick.wav"), "d:/Audio/kick.wav");
  EXPECT_EQ(resolve_media_path("/s", "\\\\nas\\share\\kick.wav"), "\\\\nas\\share\\kick.wav");
  EXPECT_EQ(resolve_media_path("/s", "take:2\\kick.wav"), "/s/take:2\\kick.wav");
  EXPECT_EQ(resolve_media_path("/s", "/abs\\x.wav"), "/abs\\x.wav");
  EXPECT_EQ(resolve_media_path("/s", "../up.wav"), "/s/../up.wav");

  std::vector<std::filesystem::path> paths = {"/a//b", "/a/./b", "/a/b/", "/a/c/../b", "/A/b", "/a/b"};
  dedup_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/a//b", "/a/c/../b", "/A/b", "/a/b"}));
}

// The text form joins as the path library does, for every shape of folder and value.
TEST(RppTokenizer, ResolvesAsTextJustAsAPathJoins) {
  struct Case {
    const char* folder;
    const char* written;
    const char* expected;
  };
  const Case cases[] = {
      {"/s", "a.wav", "/s/a.wav"},
      {"/s/", "a.wav", "/s/a.wav"},
      {"/", "a.wav", "/a.wav"},
      {"", "a.wav", "a.wav"},
      {"/s", "", "/s/"},
      {"/s", "\\abs\\x.wav", "/abs/x.wav"},
      {"/s//", "Audio\\k.wav", "/s//Audio/k.wav"},
      {"/s", "C:\\k.wav", "C:\\k.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_media_path_text(c.folder, c.written), c.expected) << c.folder << " + " << c.written;
    EXPECT_EQ(resolve_media_path(c.folder, c.written).native(), c.expected) << c.folder << " + " << c.written;
    // What the path library itself makes of the same join.
    std::string value = c.written;
    if (value.find(':') == std::string::npos) std::replace(value.begin(), value.end(), '\\', '/');
    if (value.find(':') == std::string::npos && !value.starts_with('/')) {
      EXPECT_EQ((std::filesystem::path(c.folder) / value).native(), c.expected)
          << c.folder << " + " << c.written;
    }
  }
}

TEST(ReaperReader, ReadsTheProjectFacts) {
  test::TempDir dir;
  test::write_file(dir / "Audio/kick.wav", "x");
  test::write_file(dir / "snare.wav", "x");
  std::string text =
      "<REAPER_PROJECT 0.1 \"7.0\"\n"
      "  TEMPO abc\n"
      "  TEMPO 98.5 4 4\n"
      "  TEMPO 120\n"
      "  SAMPLERATE 0 0 0\n"
      "  SAMPLERATE 48000 0 0\n"
      "  MARKER 3 20 Chorus 1\n"
      "  MARKER 1 30 \"Late one\" 0\n"
      "  MARKER 2 10 First 2\n"
      "  MARKER 4 10 Second\n"
      "  MARKER 3 35 \"\" 1\n"
      "  MARKER 9 50 Lonely 1\n"
      "  <TRACK {A}\n"
      "    <FXCHAIN\n"
      "      <VST \"VST: ReaComp (Cockos)\" reacomp.vst.so 0\n"
      "      <VST \"VST: ReaComp (Cockos)\" reacomp.vst.so 0\n"
      "      <VST\n"
      "      <AU \" AU: Space \" x\n"
      "      <AUTOMATION_THING x\n"
      "      <JS loser/3band\n"
      "    >\n"
      "    <ITEM\n"
      "      <SOURCE WAVE\n"
      "        FILE \"snare.wav\"\n"
      "        FILE \"Audio\\kick.wav\"\n"
      "        FILE \"/missing/x.wav\" 1\n"
      "        FILE\tsnare.wav\n"
      "      >\n"
      "    >\n"
      "  >\n"
      "  <TRACK {B}\n"
      "  >\n"
      ">\n";
  ParsedSession s = parse_reaper_project(text, dir.path());
  EXPECT_EQ(s.tempo, 98.5);
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.track_count, 2u);
  EXPECT_TRUE(s.track_names.empty());
  EXPECT_EQ(s.time_unit, "seconds");
  EXPECT_EQ(s.plugins, (Tokens{"AU: Space", "loser/3band", "VST: ReaComp (Cockos)"}));
  std::vector<MediaRef> media = test::by_path({{"/missing/x.wav", false},
                                               {(dir / "Audio/kick.wav").string(), true},
                                               {(dir / "snare.wav").string(), true}});
  EXPECT_EQ(s.media, media);
  EXPECT_EQ(s.missing_media, 1u);
  std::vector<Marker> markers = {{"First", 10, std::nullopt},
                                 {"Second", 10, std::nullopt},
                                 {"Chorus", 20, 35.0},
                                 {"Late one", 30, std::nullopt}};
  EXPECT_EQ(s.markers, markers);
}

TEST(ReaperReader, ProjectSavedOnWindows) {
  test::TempDir dir;
  test::write_file(dir / "audio/02 Take.flac", "x");
  // A file here whose name happens to be the drive path must not be taken for it.
  test::write_file(dir / "D:\\Audio\\x.wav", "x");
  std::string text =
      "<REAPER_PROJECT 0.1 \"7.0/win64\"\r\n"
      "  \"TEMPO\" 111 4 4\r\n"
      "  'SAMPLERATE' 44100 0 0\r\n"
      "  <TRACK\r\n"
      "    FILE \"audio\\02 Take.flac\"\r\n"
      "    FILE \"D:\\Audio\\x.wav\"\r\n"
      "    FILE \"\\\\nas\\share\\y.wav\"\r\n"
      "  >\r\n"
      ">\r\n";
  ParsedSession s = parse_reaper_project(text, dir.path());
  EXPECT_EQ(s.tempo, 111.0);
  EXPECT_EQ(s.sample_rate, 44100u);
  std::vector<MediaRef> media = test::by_path({{(dir / "audio/02 Take.flac").string(), true},
                                               {"D:\\Audio\\x.wav", false},
                                               {"\\\\nas\\share\\y.wav", false}});
  EXPECT_EQ(s.media, media);
  EXPECT_EQ(s.missing_media, 2u);
}

TEST(ReaperReader, EmptyProjectHasZeroTracksAndNoTempo) {
  ParsedSession s = parse_reaper_project("", "/p");
  EXPECT_EQ(s.track_count, 0u);
  EXPECT_FALSE(s.tempo);
  EXPECT_FALSE(s.sample_rate);
}

TEST(ReaperReader, ReadsKeywordsOnlyWhereTheTokenEnds) {
  // Plug-in state, envelope points and MIDI events are passed over on their first byte; a
  // line that merely begins with a keyword's letters (as base64 often does) is not that keyword.
  test::TempDir dir;
  std::string text =
      "<REAPER_PROJECT 0.1 \"7.0\"\n"
      "  <VST \"VST: Comp\" comp.so 0 \"\" 1\n"
      "    TEMPOAAAAAAAAAAAAAAAA==\n"
      "    FILEbWNlcgAAAAAAAAAAAAAA\n"
      "    SAMPLERATEAAAAAAAAAAAAAA\n"
      "    MARKERAAAAAAAAAAAAAAAAAAA\n"
      "    <X 0 0\n"
      "      8AEAAAD3\n"
      "    >\n"
      "  >\n"
      "  <SOURCE MIDI\n"
      "    E 480 90 3c 60\n"
      "    e 480 80 3c 00\n"
      "    PT 0 1 0\n"
      "    FILEX x.wav\n"
      "    FILE\xC2\xA0nbsp.wav\n"  // Unicode white space ends a keyword too
      "    FILE\vtab.wav\n"
      "  >\n"
      "  TEMPO\t90 4 4\n"
      "  SAMPLERATE\xE3\x80\x80"
      "44100\n"
      "  MARKER 1 5 Verse 0\n"
      ">\n";
  ParsedSession s = parse_reaper_project(text, dir.path());
  EXPECT_EQ(s.tempo, 90.0);
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_EQ(s.plugins, (Tokens{"VST: Comp"}));
  EXPECT_EQ(s.media,
            test::by_path({{(dir / "nbsp.wav").string(), false}, {(dir / "tab.wav").string(), false}}));
  EXPECT_EQ(s.markers, (std::vector<Marker>{{"Verse", 5, std::nullopt}}));
}

TEST(ReaperReader, PluginListIsWhatFinishingEveryNameGives) {
  // The reader drops a repeated plug-in name early; the list must still be the one that
  // finishing all of them gives, names differing only in case included.
  std::vector<std::string> written = {"Comp",      "comp",      "Comp", " Comp ", "EQ", "Comp", "\xC3\x89Q",
                                      "\xC3\xA9q", "\xC3\x89Q", "",     "eq",     "EQ", "Comp"};
  std::string text;
  ParsedSession reference;
  for (const std::string& name : written) {
    text += "<VST \"" + name + "\" x.so\n>\n";
    if (!trim(name).empty()) reference.plugins.push_back(trim(name));
  }
  EXPECT_EQ(parse_reaper_project(text, "/p").plugins, finish_parsed_session(reference).plugins);
}

TEST(ReaperReader, FileReadInPiecesGivesTheSummaryOfTheWholeText) {
  // Larger than the read buffer, with lines cut anywhere: CRLF endings, bytes that are not
  // UTF-8 at line ends, a line longer than the buffer and a last line without a line feed.
  test::TempDir dir;
  std::string text = "<REAPER_PROJECT 0.1\r\n  TEMPO 101 4 4\r\n";
  for (int i = 0; i < 12000; ++i) {
    text += "  <VST \"VST: P" + std::to_string(i % 50) + "\xE2\x82\" p.so\r\n";
    text += "    FILE \"take " + std::to_string(i % 700) + "\xC3\"\n    PT 0 1 0 \xFF\n  >\n";
    if (i == 5000) text += "  NAME \"" + std::string(600000, 'n') + "\"\n";
  }
  text += "  MARKER 1 2 \"End\xF0\x9F\" 0";
  test::write_file(dir / "Big.rpp", text);
  std::string path = (dir / "Big.rpp").string();
  ParsedSession whole = parse_reaper_project(to_valid_utf8(text), dir.path());
  EXPECT_EQ(whole.media.size(), 700u);
  EXPECT_EQ(whole.plugins.size(), 50u);
  EXPECT_EQ(parse_session_file(Daw::reaper, path), whole);

  // Pieces end right after a line feed, the last one excepted, and together are the file.
  for (std::size_t block : {1u, 7u, 4096u}) {
    std::string joined;
    bool cut_mid_line = false;
    read_session_lines(
        path, "reading ",
        [&](std::string_view piece) {
          if (!joined.empty() && joined.back() != '\n') cut_mid_line = true;
          joined += piece;
        },
        block);
    EXPECT_FALSE(cut_mid_line) << block;
    EXPECT_EQ(joined, text) << block;
  }
}

TEST(RppRewrite, RebuildsOnlyMappedFileLinesKeepingIndentAndEnding) {
  std::map<std::string, std::string> moves = {{"a.wav", "/new/a.wav"},
                                              {"b c.wav", "Media/b c.wav"},
                                              {"q.wav", "x\"y'z`"},
                                              {"last.wav", "/new/last.wav"}};
  RppPathMapping mapping = [&](std::string_view written) -> std::optional<std::string> {
    auto found = moves.find(std::string(written));
    if (found == moves.end()) return std::nullopt;
    return found->second;
  };
  std::string text =
      "<SOURCE WAVE\r\n"
      "  FILE a.wav 1\r\n"                // indent and CRLF kept, third token kept bare
      "\tFILE   \"b c.wav\"  'x y'   \n"  // re-joined by single blanks, re-quoted, trailing blanks dropped
      "FILE q.wav\n"                      // the new path can't be quoted: kept
      "FILE other.wav\n"                  // not mapped: kept byte for byte
      "FILE\n"                            // no path: kept
      "  FILEX a.wav\n"                   // another keyword
      "  NAME a.wav\r\r\n"
      "FILE last.wav";  // last line without a line feed
  RppRewrite out = rewrite_rpp_file_lines(text, mapping);
  EXPECT_EQ(out.changed, 3u);
  EXPECT_EQ(out.text,
            "<SOURCE WAVE\r\n"
            "  FILE /new/a.wav 1\r\n"
            "\tFILE \"Media/b c.wav\" \"x y\"\n"
            "FILE q.wav\n"
            "FILE other.wav\n"
            "FILE\n"
            "  FILEX a.wav\n"
            "  NAME a.wav\r\r\n"
            "FILE /new/last.wav");

  RppRewrite none = rewrite_rpp_file_lines(text, [](std::string_view) { return std::nullopt; });
  EXPECT_EQ(none.changed, 0u);
  EXPECT_EQ(none.text, text);
}

TEST(RppRewrite, RefusesAPathThatWouldBreakTheLine) {
  for (const char* bad : {"/a\nFILE /etc/passwd", "/a\rb"}) {
    try {
      rewrite_rpp_file_lines("FILE x.wav\n",
                             [&](std::string_view) { return std::optional<std::string>(bad); });
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("holds a line break"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vellora
