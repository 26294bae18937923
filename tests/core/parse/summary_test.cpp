#include "core/parse/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/error.h"
#include "core/parse/dispatch.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

TEST(ParsedSummary, FinishingSortsDedupsAndCounts) {
  ParsedSession s;
  s.media = {{"/x/b.wav", true}, {"/x/a.wav", false}, {"/x/b.wav", false}};
  s.plugins = {"Verb", "verb", "Verb", "Limiter"};
  ParsedSession f = finish_parsed_session(s);
  EXPECT_EQ(f.media, (std::vector<MediaRef>{{"/x/a.wav", false}, {"/x/b.wav", true}}));
  EXPECT_EQ(f.missing_media, 1u);
  EXPECT_EQ(f.plugins, (std::vector<std::string>{"Limiter", "Verb", "verb", "Verb"}));
  EXPECT_EQ(finish_parsed_session(f), f);

  s.plugins = {"Verb", "Verb", "verb"};
  EXPECT_EQ(finish_parsed_session(s).plugins, (std::vector<std::string>{"Verb", "verb"}));
  // A path that is a prefix of another sorts first (byte order).
  s.media = {{"/x/ab", true}, {"/x/a", true}};
  EXPECT_EQ(finish_parsed_session(s).media.front().path, "/x/a");
}

TEST(ParsedSummary, JsonHasFixedKeyOrderAndNullForNonFinite) {
  ParsedSession s;
  s.tempo = std::numeric_limits<double>::quiet_NaN();
  s.sample_rate = 48000;
  s.track_names = {"Kick"};
  s.media = {{"/a.wav", false}};
  s.missing_media = 1;
  s.markers = {{"Verse", 1.5, std::nullopt}, {"Chorus", 2.0, 4.0}};
  s.time_unit = "beats";
  EXPECT_EQ(summary_json_text(s),
            R"({"tempo":null,"sampleRate":48000,"trackCount":null,"trackNames":["Kick"],)"
            R"("media":[{"path":"/a.wav","exists":false}],"missingMedia":1,"plugins":[],)"
            R"("markers":[{"name":"Verse","position":1.5,"regionEnd":null},)"
            R"({"name":"Chorus","position":2.0,"regionEnd":4.0}],"timeUnit":"beats"})");
  s.tempo = 120.5;
  EXPECT_EQ(read_summary_json(summary_json_text(s)), s);
}

TEST(ParsedSummary, CacheReaderIsStrict) {
  const std::string base = R"("media":[],"missingMedia":0,"plugins":[],"markers":[],"timeUnit":"seconds")";
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"{" + base + "}", true},
      {R"({"unknown":[1,{"a":2}],"tempo":120,)" + base + "}", true},
      {"{" + base + "}  \n", true},
      {R"({"trackNames":null,)" + base + "}", false},
      {R"({"media":[],"missingMedia":0,"plugins":[],"markers":[]})", false},  // no timeUnit
      {"{" + base + R"(,"tempo":1,"tempo":2})", false},                       // key given twice
      {R"({"sampleRate":48000.0,)" + base + "}", false},                      // float for an integer
      {R"({"sampleRate":-1,)" + base + "}", false},
      {R"({"trackCount":4294967296,)" + base + "}", false},
      {R"({"media":[{"path":"/a"}],"missingMedia":0,"plugins":[],"markers":[],"timeUnit":"s"})", false},
      {R"({"media":[],"missingMedia":0,"plugins":[],"markers":[{"name":"m","position":1}],"timeUnit":"s"})",
       true},
      {R"({"media":[],"missingMedia":0,"plugins":[],"markers":[{"name":"m"}],"timeUnit":"s"})", false},
      {"{" + base + "} x", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_summary_json(c.text).has_value(), c.readable) << c.text;
    // The cache's quick check gives the same verdict; none of these is in the written form.
    EXPECT_EQ(check_summary_json(c.text),
              c.readable ? StoredSummaryForm::readable : StoredSummaryForm::unreadable)
        << c.text;
  }
  auto read = read_summary_json("{" + base + "}");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->track_names.empty());
  EXPECT_FALSE(read->tempo);
}

TEST(ParsedSummary, WrittenTextIsRecognisedAsWrittenAndEscaped) {
  ParsedSession s;
  s.tempo = 98.5;
  s.track_names = {"Bass \xE2\x80\xA8 line", "Caf\xC3\xA9"};
  s.media = {{"/a.wav", true}, {"/b.wav", false}};
  s.missing_media = 1;
  s.plugins = {"EQ"};
  s.markers = {{"Intro", 0.0, std::nullopt}, {"Loop", 1.0, 2.0}};
  std::string text = summary_json_text(s);
  EXPECT_NE(text.find(R"("Bass \u2028 line","Caf\u00e9")"), std::string::npos) << text;
  EXPECT_EQ(check_summary_json(text), StoredSummaryForm::as_written);
  EXPECT_EQ(read_summary_json(text), s);
  const std::string tail = R"("missingMedia":0,"plugins":[],"markers":[],"timeUnit":"seconds"})";
  struct Case {
    std::string text;
    StoredSummaryForm form;
  } cases[] = {
      // Written by an earlier build, which left text unescaped: readable, but not handed on.
      {R"({"tempo":null,"sampleRate":null,"trackCount":null,"trackNames":["Caf)"
       "\xC3\xA9"
       R"("],"media":[],)" +
           tail,
       StoredSummaryForm::readable},
      // Keys in another order.
      {R"({"sampleRate":null,"tempo":null,"trackCount":null,"trackNames":[],"media":[],)" + tail,
       StoredSummaryForm::readable},
      {R"({"tempo":null,"sampleRate":null,"trackCount":null,"trackNames":[],"media":[{"exists":true,"path":"/a"}],)" +
           tail,
       StoredSummaryForm::readable},
      {R"({"tempo":null,"sampleRate":null,"trackCount":null,"trackNames":[],"media":[{"path":"/a","exists":true}],)" +
           tail,
       StoredSummaryForm::as_written},
      // A marker without its regionEnd, or an extra key.
      {R"({"tempo":null,"sampleRate":null,"trackCount":null,"trackNames":[],"media":[],"missingMedia":0,)"
       R"("plugins":[],"markers":[{"name":"m","position":1}],"timeUnit":"seconds"})",
       StoredSummaryForm::readable},
      {R"({"tempo":null,"sampleRate":null,"trackCount":null,"trackNames":[],"media":[],"x":1,)" + tail,
       StoredSummaryForm::readable},
      // A key twice inside a skipped value, or a media entry that is no object.
      {R"({"x":{"a":1,"a":2},"media":[],)" + tail, StoredSummaryForm::unreadable},
      {R"({"media":["/a"],)" + tail, StoredSummaryForm::unreadable},
      {R"({"media":[],"missingMedia":0,"plugins":[1],"markers":[],"timeUnit":"seconds"})",
       StoredSummaryForm::unreadable},
      {"", StoredSummaryForm::unreadable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_summary_json(c.text), c.form) << c.text;
    EXPECT_EQ(read_summary_json(c.text).has_value(), c.form != StoredSummaryForm::unreadable) << c.text;
  }
}

TEST(ParsedSummary, MediaRefsAndSessionFolder) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", "x");
  EXPECT_EQ(media_ref_at(dir.path(), "a.wav"), (MediaRef{(dir / "a.wav").string(), true}));
  EXPECT_EQ(media_ref_at(dir.path(), "/nowhere/a.wav"), (MediaRef{"/nowhere/a.wav", false}));
  EXPECT_EQ(media_ref_at(dir.path(), "").path, dir.path().string());
  EXPECT_TRUE(media_ref_for(dir.path()).exists);  // a folder counts as existing
  EXPECT_EQ(media_ref_for(std::string("/tmp/\xff.wav")).path, "/tmp/\xEF\xBF\xBD.wav");

  EXPECT_EQ(session_folder("/p/Song.rpp"), "/p");
  EXPECT_EQ(session_folder("/p/Song.logicx/"), "/p");
  EXPECT_EQ(session_folder(""), ".");
  EXPECT_EQ(session_folder("/"), ".");
  EXPECT_EQ(session_folder("Song.rpp"), "");
}

TEST(ParseDispatch, RefusesProToolsAndReportsUnreadableFiles) {
  try {
    parse_session_file(1, "/nowhere/s.ptx");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "No project reader for Pro Tools yet");
  }
  try {
    parse_session_file(0, "/nowhere/s.rpp");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "reading /nowhere/s.rpp: No such file or directory");
  }
}

}  // namespace
}  // namespace vellora
