// The JSON side of the Pro Tools protocol and the readers of its answers.
#include "core/connect/protools/protools_protocol.h"

#include <gtest/gtest.h>

#include "core/connect/protools/protools_session_info.h"
#include "core/connect/protools/protools_state.h"
#include "support/message_of.h"

namespace vellora {
namespace {

using nlohmann::json;
using protools::TaskStatus;

TEST(ProToolsProtocol, StatusNumbersAndTexts) {
  // Numbers outside the known range, such as -1, count as failed, so an unexpected status isn't
  // taken for a task still running.
  const std::vector<std::pair<int64_t, TaskStatus>> numbers = {
      {0, TaskStatus::Running},  {1, TaskStatus::Running}, {2, TaskStatus::Running},
      {3, TaskStatus::Finished}, {4, TaskStatus::Failed},  {5, TaskStatus::WaitingForUser},
      {6, TaskStatus::Finished}, {7, TaskStatus::Failed},  {-1, TaskStatus::Failed}};
  for (const auto& [n, status] : numbers) EXPECT_EQ(protools::task_status(n), status) << n;
  // The prefix is stripped as often as it leads the text, so `TStatus_TStatus_Completed` becomes
  // `Completed`. What remains must match exactly, including case; `XTStatus_Completed` keeps its
  // prefix because it doesn't start with it, and what isn't recognised is a failure.
  const std::vector<std::pair<std::string, TaskStatus>> texts = {
      {"TStatus_Queued", TaskStatus::Running},
      {"Pending", TaskStatus::Running},
      {"TStatus_InProgress", TaskStatus::Running},
      {"TStatus_TStatus_Completed", TaskStatus::Finished},
      {"Completed", TaskStatus::Finished},
      {"TStatus_CompletedWithBadResponse", TaskStatus::Finished},
      {"completed", TaskStatus::Failed},
      {"TStatus_Failed", TaskStatus::Failed},
      {"TStatus_", TaskStatus::Failed},
      {"XTStatus_Completed", TaskStatus::Failed}};
  for (const auto& [text, status] : texts) EXPECT_EQ(protools::task_status(text), status) << text;
}

TEST(ProToolsProtocol, ErrorMessageOfAnErrorText) {
  // The message comes from the first entry of `errors`. An empty message is still a message and
  // stays distinct from none, which is what a wrong type, an empty list or text that isn't JSON
  // gives. An invalid byte is replaced by U+FFFD, so the message isn't lost because of it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"errors":[{"command_error_message":"No session","command_error_type":1},{"x":2}]})", "No session"},
      {R"({"errors":[{"command_error_message":""}]})", ""},
      {R"({"errors":[]})", std::nullopt},
      {R"({"errors":[{"command_error_message":3}]})", std::nullopt},
      {R"({"errors":{"command_error_message":"x"}})", std::nullopt},
      {R"({"error":"x"})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"{\"errors\":[{\"command_error_message\":\"caf\xE9\"}]}", "caf\xEF\xBF\xBD"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(protools::command_error_message(text), message) << text;
}

TEST(ProToolsProtocol, BodiesAreCompactWithKeysInByteOrder) {
  // A null body becomes empty text and not the word `null`.
  EXPECT_EQ(protools::body_text(nullptr), "");
  EXPECT_EQ(protools::body_text(protools::register_body()),
            R"({"application_name":"Vellora","company_name":"Vellora"})");
  EXPECT_EQ(protools::body_text(protools::track_list_body()),
            R"({"page_limit":1000,"track_filter_list":[{"filter":1,"is_inverted":false}]})");
  EXPECT_EQ(protools::body_text(protools::file_locations_body()),
            R"({"file_filters":[1],"page_limit":5000})");
  EXPECT_EQ(protools::body_text(protools::session_text_body()),
            R"({"fade_handling_type":2,"include_clip_list":false,"include_file_list":false,)"
            R"("include_markers":true,"include_plugin_list":true,"include_track_edls":false,)"
            R"("include_user_timestamps":false,"output_type":2,"show_sub_frames":false,)"
            R"("text_as_file_format":2,"track_list_type":1,"track_offset_options":2})");
  EXPECT_EQ(protools::body_text(protools::mix_sources_body(2)), R"({"type":2})");
  EXPECT_EQ(protools::body_text(protools::task_status_body("t-1")), R"({"task_id":"t-1"})");
  // Sorting applies to keys, not to list items: `/b/Kick.wav` stays ahead of `/a/...` as given.
  // Quotes inside a path are escaped, while the ñ goes out as plain UTF-8.
  EXPECT_EQ(protools::body_text(protools::import_audio_body({"/b/Kick.wav", "/a/Señal \"1\".wav"})),
            R"({"audio_data":{"audio_destination":3,"audio_location":2,"audio_operations":2,)"
            R"("file_list":["/b/Kick.wav","/a/Señal \"1\".wav"],"location_data":{"location_options":3,)"
            R"("location_type":1,"location_value":""}},"import_type":2})");
  // With no files the list is still written, as `[]` and not as null or a missing key.
  EXPECT_EQ(
      protools::body_text(protools::import_audio_body({})),
      R"({"audio_data":{"audio_destination":3,"audio_location":2,"audio_operations":2,"file_list":[],)"
      R"("location_data":{"location_options":3,"location_type":1,"location_value":""}},"import_type":2})");
}

TEST(ProToolsProtocol, AnswersAreReadLeniently) {
  // Empty, cut short or trailing text reads as null instead of throwing, so callers check the
  // value and need no handler for malformed answers.
  EXPECT_TRUE(protools::parse_answer_json("").is_null());
  EXPECT_TRUE(protools::parse_answer_json("{\"a\":").is_null());
  EXPECT_TRUE(protools::parse_answer_json("{} trailing").is_null());
  auto value = protools::parse_answer_json("{\"session_name\":\"Mix\xFF\"}");
  EXPECT_EQ(protools::string_member(value, "session_name"), "Mix\xEF\xBF\xBD");
  // Asking a value that isn't an object, or a member that isn't a string, gives empty text.
  // Callers can therefore look up members in a null answer's place without checking the shape
  // first.
  EXPECT_EQ(protools::string_member(json::array(), "x"), "");
  EXPECT_EQ(protools::string_member(json{{"x", 1}}, "x"), "");
}

TEST(ProToolsProtocol, AnswersNestedPastTheBoundReadAsNull) {
  // Builds `depth` levels around a centre: two levels of `[` give `[[]]`, two of `{"a":` give
  // `{"a":{"a":1}}`. Objects need the 1 because a key must have a value, while an array may be
  // empty.
  auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    if (open != "[") text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // At the bound an answer reads; one level more, or a flood of levels, reads as nothing.
  EXPECT_TRUE(protools::parse_answer_json(nested(protools::kMaxAnswerDepth, "[", "]")).is_array());
  // The bound is inclusive, so these two lines must change together with any change of the
  // comparison. Object levels count like array levels, as the next line shows.
  EXPECT_TRUE(protools::parse_answer_json(nested(protools::kMaxAnswerDepth + 1, "[", "]")).is_null());
  EXPECT_TRUE(protools::parse_answer_json(nested(200000, "{\"a\":", "}")).is_null());
  EXPECT_TRUE(protools::parse_answer_json(nested(200000, "[", "]")).is_null());
  // Brackets inside strings are text, not nesting.
  std::string brackets = "{\"name\":\"" + std::string(500, '[') + "\\\"]\"}";
  // The escaped quote sits between the brackets and a closing one. A depth count that took it for
  // the end of the string would treat the `]` after it as structure.
  EXPECT_EQ(protools::string_member(protools::parse_answer_json(brackets), "name"),
            std::string(500, '[') + "\"]");
  // Text nested too deeply yields no error message, the same as text that isn't JSON.
  EXPECT_EQ(protools::command_error_message(nested(100000, "[", "]")), std::nullopt);
}

TEST(ProToolsProtocol, AnswersThatWouldTakeFarMoreMemoryThanTheirSizeAreRefused) {
  // Joins `count` copies with commas between the two outer characters: three of `{}` in square
  // brackets give `[{},{},{}]`.
  auto repeated = [](std::string_view item, std::size_t count, char open, char close) {
    std::string text(1, open);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text + close;
  };
  // Three megabytes each: a run of empty values is refused, answers that name things read.
  const std::string empties = repeated("{}", 1'000'000, '[', ']');
  // A million `{}` make 2,000,000 characters, plus 999,999 commas and two brackets: 3,000,001
  // bytes, shown as 3.0 MB. This refusal is an exception with a message for the user, unlike
  // malformed or too deeply nested answers, which read as null.
  EXPECT_EQ(
      test::message_of([&] { protools::parse_answer_json(empties); }),
      "Pro Tools sent an answer of 3.0 MB that would take more memory to read than Vellora gives an answer");
  // Error texts go through the same limit, and the refusal passes out of this function instead of
  // turning into "no message".
  EXPECT_EQ(
      test::message_of([&] { protools::command_error_message(repeated("[]", 1'000'000, '[', ']')); }),
      "Pro Tools sent an answer of 3.0 MB that would take more memory to read than Vellora gives an answer");
  const std::string tracks =
      "{\"track_list\":" +
      repeated(R"({"name":"Audio 12","id":"7e1f0c2a-5b3d-4e8f-9a61-2c4d8e0f1a3b","type":"TT_Audio",)"
               R"("format":"TF_Mono","timeline_selected":false,"is_muted":false})",
               20'000, '[', ']') +
      "}";
  // These 20,000 tracks of 143 characters come to about 2.9 MB, nearly the size of the refused
  // answers, and must still read in full.
  EXPECT_EQ(protools::parse_answer_json(tracks)["track_list"].size(), 20'000u);
  // At about 4 MB this is larger than the refused answers, yet it reads. The limit therefore
  // weighs what the values cost in memory and not the length of the text alone.
  EXPECT_EQ(protools::parse_answer_json(repeated("0.5", 1'000'000, '[', ']')).size(), 1'000'000u);
  // A few empty values in a small answer are no reason to refuse it.
  EXPECT_EQ(protools::parse_answer_json(R"({"a":[{}],"b":{"c":1}})")["b"]["c"], 1);
}

TEST(ProToolsState, SessionPathNameTransportAndRate) {
  // The path counts only as `path` inside the `session_path` object; a bare string there, or a
  // `path` at the top level, gives empty text.
  EXPECT_EQ(answered_session_path(json::parse(R"({"session_path":{"path":"/V/S.ptx"}})")), "/V/S.ptx");
  EXPECT_EQ(answered_session_path(json::parse(R"({"session_path":"/V/S.ptx"})")), "");
  EXPECT_EQ(answered_session_path(json::parse(R"({"path":"/V/S.ptx"})")), "");

  struct Case {
    std::string path, name, expected;
  };
  // A path that already ends in .ptx, in upper or lower case, is used as it stands and the name is
  // ignored. Otherwise it is taken as a folder: trailing slashes go, then a slash, the name and
  // `.ptx` are added, so an empty name ends in `/.ptx`.
  for (const auto& c : std::vector<Case>{{"/Volumes/Work/Song/", "Song", "/Volumes/Work/Song/Song.ptx"},
                                         {"/Volumes/Work/Song//", "Song", "/Volumes/Work/Song/Song.ptx"},
                                         {"/Volumes/Work/Song", "", "/Volumes/Work/Song/.ptx"},
                                         {"/W/Mix.PTX", "Other", "/W/Mix.PTX"}}) {
    EXPECT_EQ(session_file_path(c.path, c.name), c.expected) << c.path;
  }

  struct Transport {
    json setting;
    bool playing, recording;
  };
  // The setting may be a text with or without its prefix, an integer, or an integer written as
  // text. Matching is exact: `4 ` with its space, lower-case `playing` and the floating-point 4.0
  // read as neither playing nor recording. In these rows recording implies playing.
  for (const auto& t : std::vector<Transport>{{"TS_TransportRecording", true, true},
                                              {"Playing", true, false},
                                              {"TS_TransportStopped", false, false},
                                              {4, true, false},
                                              {1, true, false},
                                              {3, true, true},
                                              {"5", true, true},
                                              {"4 ", false, false},
                                              {"playing", false, false},
                                              {4.0, false, false},
                                              {nullptr, false, false}}) {
    auto flags = answered_transport(json{{"current_setting", t.setting}});
    EXPECT_EQ(flags.playing, t.playing) << t.setting;
    EXPECT_EQ(flags.recording, t.recording) << t.setting;
  }

  // A rate must be a whole number that fits 32 bits, either as an integer or as digits after an
  // optional `SR_`. 4294967295 is the largest such number; one more gives nothing instead of
  // wrapping round to 0.
  const std::vector<std::pair<json, std::optional<uint32_t>>> rates = {
      {"SR_44100", 44100u},  {"SR_48000", 48000u},        {"48 kHz", std::nullopt},
      {96000, 96000u},       {96000.0, std::nullopt},     {-48000, std::nullopt},
      {"SR_", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {true, std::nullopt}};
  for (const auto& [value, rate] : rates)
    EXPECT_EQ(answered_sample_rate(json{{"sample_rate", value}}), rate) << value;

  // The match looks at the wording and respects case, so `Not Open` isn't recognised. A failure to
  // reach Pro Tools must not be mistaken for a session that is merely closed.
  EXPECT_TRUE(means_no_session("PT_NoOpenedSession: No Session is open"));
  EXPECT_TRUE(means_no_session("Session is not open"));
  EXPECT_FALSE(means_no_session("Session is Not Open"));
  EXPECT_FALSE(means_no_session("Pro Tools isn't listening for scripting"));
}

TEST(ProToolsState, JsonForm) {
  EXPECT_TRUE(protools_state_json(std::nullopt).is_null());
  ProToolsState state{"Song", "/S/Song.ptx", true, false, std::nullopt};
  // An unknown sample rate is written as null and its key stays, so readers find the same members
  // with or without a rate.
  EXPECT_EQ(protools_state_json(state).dump(),
            R"({"name":"Song","path":"/S/Song.ptx","playing":true,"recording":false,"sampleRate":null})");
  state.sample_rate = 48000;
  EXPECT_EQ(protools_state_json(state)["sampleRate"], 48000);
}

TEST(ProToolsSessionInfo, TracksAndMedia) {
  auto tracks = read_protools_tracks(json::parse(R"({"track_list":[
      {"name":"Kick","type":"TT_Audio","track_attributes":{"is_muted":true,"is_inactive":"SetImplicitly","is_hidden":2}},
      {"name":"Bus","type":"TType_Aux","track_attributes":{"is_muted":1,"is_inactive":1,"is_hidden":"SetExplicitly"}},
      {"name":7,"type":"TT_TType_Midi","track_attributes":{"is_inactive":true,"is_hidden":false}},
      {"type":2},
      {"type":{"a":1},"track_attributes":{"is_inactive":"Set","is_hidden":2.0}},
      "not a track"]})"));
  struct Expected {
    std::string name, kind;
    bool muted, inactive, hidden;
  };
  // Muted needs a real `true`; the number 1 doesn't do. Hidden also accepts the number 2 or a text
  // like `SetExplicitly`, but not 2.0, and inactive accepts `SetImplicitly` but not `Set`. Type
  // prefixes are stripped repeatedly, so `TT_TType_Midi` gives `Midi`, and a numeric type becomes
  // its digits.
  const std::vector<Expected> expected = {
      {"Kick", "Audio", true, true, true}, {"Bus", "Aux", false, false, true},
      {"", "Midi", false, true, false},    {"", "2", false, false, false},
      {"", "", false, false, false},       {"", "", false, false, false}};
  // The entry that isn't an object still gives a blank track, so six entries give six tracks. The
  // assertion stops the test on a mismatch, because the loop below indexes `expected` by the size
  // of `tracks`.
  ASSERT_EQ(tracks.size(), expected.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tracks[i].name, expected[i].name);
    EXPECT_EQ(tracks[i].kind, expected[i].kind);
    EXPECT_EQ(tracks[i].muted, expected[i].muted);
    EXPECT_EQ(tracks[i].inactive, expected[i].inactive);
    EXPECT_EQ(tracks[i].hidden, expected[i].hidden);
  }
  EXPECT_TRUE(read_protools_tracks(json::parse(R"({"track_list":{}})")).empty());

  auto media = read_protools_media(json::parse(R"({"file_locations":[
      {"path":"/A/Kick.wav","info":{"is_online":false}},
      {"path":"/A/Snare.wav"},
      {"path":""},
      {"path":3},
      {"path":"/A/Hat.wav","info":{"is_online":"no"}}]})"));
  // Two of the five entries go, one with an empty path and one whose path is a number. A file
  // counts as online unless `is_online` is the boolean false, so a missing `info` and the text
  // `no` both leave it online.
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(media[0].path, "/A/Kick.wav");
  EXPECT_FALSE(media[0].online);
  EXPECT_TRUE(media[1].online);
  EXPECT_EQ(media[2].path, "/A/Hat.wav");
  EXPECT_TRUE(media[2].online);
}

TEST(ProToolsSessionInfo, PluginsAndMarkersFromTheSessionText) {
  // Headings switch the reader between sections: the track listing ends the plug-ins, `TRACK
  // NAME:` ends the markers, and `Memory Locations` opens them again. Rows outside a known
  // section, such as `Ignored` and `Not a marker`, are passed over although they have enough
  // columns.
  const std::string text =
      "SESSION NAME:\tSong\n"
      "P L U G - I N S   L I S T I N G\n"
      "MANUFACTURER\tPLUG-IN NAME\tVERSION\tFORMAT\tSTEMS\tNUMBER OF INSTANCES\n"
      "Avid\tEQ3 7-Band\t25.6.0\tAAX Native\tMono / Mono\t4\n"
      "FabFilter\tPro-Q 3\n"
      "Solo\n"
      "Acme\tComp\t1.0\tAAX\t+12\n"
      "Acme\tLimiter\t1.0\tAAX\tmany\r\n"
      "\t \t\n"
      "T R A C K  L I S T I N G\n"
      "Ignored\tRow\t1\n"
      "M A R K E R S  L I S T I N G\n"
      "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                             \tCOMMENTS\n"
      "1   \t1|1|000      \t0                 \tSamples  \tIntro                            \t\n"
      "2   \t9|1|000      \t384000            \tSamples  \t                                 \t\n"
      "3   \t17|1|000     \t768000            \tFour\n"
      "4\tshort\n"
      "TRACK NAME:\tKick\n"
      "5\tafter\ta track heading\tx\tNot a marker\n"
      "Memory Locations\n"
      "6\t1\t2\t3\tVerse\n";
  ProToolsSessionInfo info;
  read_protools_session_text(text, info);
  // The column header, the row of blanks and `Solo`, which has no second column for a name, give
  // no plug-in. Two columns are enough, as the `Pro-Q 3` row shows.
  ASSERT_EQ(info.plugins.size(), 4u);
  EXPECT_EQ(info.plugins[0].manufacturer, "Avid");
  EXPECT_EQ(info.plugins[0].name, "EQ3 7-Band");
  EXPECT_EQ(info.plugins[0].version, "25.6.0");
  EXPECT_EQ(info.plugins[0].format, "AAX Native");
  EXPECT_EQ(info.plugins[0].instances, 4u);
  EXPECT_EQ(info.plugins[1].name, "Pro-Q 3");
  EXPECT_EQ(info.plugins[1].version, "");
  EXPECT_EQ(info.plugins[1].format, "");
  // A missing count reads as one instance, since a listed plug-in is in use at least once.
  EXPECT_EQ(info.plugins[1].instances, 1u);
  // A leading plus is accepted, so `+12` gives 12, while `many` falls back to 1 like a missing
  // count.
  EXPECT_EQ(info.plugins[2].instances, 12u);
  EXPECT_EQ(info.plugins[3].instances, 1u);
  // Names are trimmed and normally stand in the fifth column; the third marker has four columns,
  // and its last one, `Four`, serves as the name. The second marker has a blank name and the
  // fourth too few columns, so both are left out.
  EXPECT_EQ(info.markers, (std::vector<std::string>{"Intro", "Four", "Verse"}));

  // The struct is emptied first, or the plug-ins and markers read above would also appear in the
  // JSON.
  info = {};
  info.tracks.push_back({"Kick", "Audio", false, false, false});
  info.media.push_back({"/A/Kick.wav", false});
  info.plugins.push_back({"Avid", "EQ3", "1", "AAX", 2});
  info.markers.push_back("Intro");
  // Members come out in the order written here, with `tracks` before `media`, and not sorted by
  // key as in the request bodies.
  EXPECT_EQ(protools_session_info_json(info).dump(),
            R"({"tracks":[{"name":"Kick","kind":"Audio","muted":false,"inactive":false,"hidden":false}],)"
            R"("media":[{"path":"/A/Kick.wav","online":false}],)"
            R"("plugins":[{"manufacturer":"Avid","name":"EQ3","version":"1","format":"AAX","instances":2}],)"
            R"("markers":["Intro"]})");
}

}  // namespace
}  // namespace vellora
