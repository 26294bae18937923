#include "core/parse/bundles.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "core/parse/dispatch.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::TempDir;
using test::write_file;

enum class Form { xml, binary };

// Writes `dict` (taking ownership) as the bundle's metadata property list.
void write_metadata(const fs::path& bundle, plist_t dict, Form form) {
  char* data = nullptr;
  uint32_t length = 0;
  if (form == Form::xml)
    plist_to_xml(dict, &data, &length);
  else
    plist_to_bin(dict, &data, &length);
  write_file(bundle / "Alternatives" / "000" / "MetaData.plist", std::string(data, length));
  free(data);
  plist_free(dict);
}

plist_t string_array(std::initializer_list<const char*> items) {
  plist_t array = plist_new_array();
  for (auto item : items) plist_array_append_item(array, plist_new_string(item));
  return array;
}

TEST(LogicBundle, MetadataFieldsInBothForms) {
  for (Form form : {Form::xml, Form::binary}) {
    TempDir dir;
    fs::path bundle = dir / "Song.logicx";
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "SampleRate", plist_new_uint(44100));
    plist_dict_set_item(dict, "BeatsPerMinute", plist_new_real(92.5));
    plist_dict_set_item(dict, "NumberOfTracks", plist_new_real(12.9));
    plist_t files = string_array({"Kick.wav", "/abs/elsewhere.aif"});
    plist_array_append_item(files, plist_new_uint(7));
    plist_dict_set_item(dict, "AudioFiles", files);
    plist_dict_set_item(dict, "AlchemyFiles", string_array({"pad.wav"}));
    plist_dict_set_item(dict, "UltrabeatFiles", plist_new_string("not an array"));
    write_metadata(bundle, dict, form);
    write_file(bundle / "Media" / "Audio Files" / "Kick.wav", "x");
    write_file(dir / "Audio Files" / "pad.wav", "x");
    // Project data is not scanned when the list names files.
    write_file(bundle / "Alternatives" / "000" / "ProjectData", "\x01/Users/x/never.wav\x01"s);

    auto s = parse_logic_bundle(bundle);
    EXPECT_EQ(s.sample_rate, 44100u);
    EXPECT_EQ(s.tempo, 92.5);
    EXPECT_EQ(s.track_count, 12u);
    std::vector<MediaRef> want = {{(bundle / "Media" / "Audio Files" / "Kick.wav").string(), true},
                                  {"/abs/elsewhere.aif", false},
                                  {(dir / "Audio Files" / "pad.wav").string(), true}};
    EXPECT_EQ(s.media, want);
    EXPECT_EQ(s.time_unit, "seconds");
  }
}

TEST(LogicBundle, NumberRules) {
  struct Case {
    plist_t value;
    std::optional<uint32_t> rate;
  } cases[] = {
      {plist_new_uint(44100), 44100u},     {plist_new_real(48000.0), 48000u},
      {plist_new_real(-3.0), 0u},          {plist_new_uint(static_cast<uint64_t>(-5)), 0u},
      {plist_new_real(1e12), 4294967295u}, {plist_new_string("44100"), std::nullopt},
  };
  for (auto& c : cases) {
    TempDir dir;
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "SampleRate", c.value);
    write_metadata(dir / "S.band", dict, Form::xml);
    EXPECT_EQ(parse_logic_bundle(dir / "S.band").sample_rate, c.rate);
  }
}

TEST(LogicBundle, IntegersBeyondTheSignedRangeAreAbsent) {
  struct Case {
    const char* integer;
    std::optional<uint32_t> rate;
  } cases[] = {
      {"9223372036854775807", 4294967295u},
      {"-1", 0u},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (Form form : {Form::xml, Form::binary}) {
    for (const auto& c : cases) {
      TempDir dir;
      std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                        "<key>SampleRate</key><integer>"s +
                        c.integer + "</integer></dict></plist>";
      plist_t dict = nullptr;
      plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &dict);
      ASSERT_TRUE(dict);
      write_metadata(dir / "S.logicx", dict, form);
      EXPECT_EQ(parse_logic_bundle(dir / "S.logicx").sample_rate, c.rate) << c.integer;
    }
  }
}

TEST(LogicBundle, FallsBackToProjectData) {
  TempDir dir;
  fs::path bundle = dir / "Song.logicx";
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "AudioFiles", string_array({}));
  plist_dict_set_item(dict, "SampleRate", plist_new_uint(48000));
  write_metadata(bundle, dict, Form::binary);
  write_file(bundle / "Alternatives" / "000" / "ProjectData", "\x01Vox.aif\x02/Users/me/Bass.wav\x01"s);
  write_file(bundle / "Vox.aif", "x");

  auto s = parse_logic_bundle(bundle);
  EXPECT_EQ(s.sample_rate, 48000u);
  std::vector<MediaRef> want = {{"/Users/me/Bass.wav", false}, {(bundle / "Vox.aif").string(), true}};
  EXPECT_EQ(s.media, want);

  // Not a property list at all: no fields, project data still scanned.
  write_file(bundle / "Alternatives" / "000" / "MetaData.plist", "garbage");
  s = parse_logic_bundle(bundle);
  EXPECT_FALSE(s.sample_rate);
  EXPECT_EQ(s.media.size(), 2u);

  // Nothing readable at all: an empty summary, no error.
  s = parse_logic_bundle(dir / "Missing.logicx");
  EXPECT_EQ(s, ParsedSession{});

  // A name found nowhere is reported under the bundle's Media folder.
  write_file(bundle / "Alternatives" / "000" / "ProjectData", "\x01Gone.wav\x01"s);
  s = parse_logic_bundle(bundle / "");
  ASSERT_EQ(s.media.size(), 1u);
  EXPECT_EQ(s.media[0], (MediaRef{(bundle / "" / "Media" / "Gone.wav").string(), false}));
}

TEST(LogicBundle, ThroughTheDispatchForLogicAndGarageBand) {
  TempDir dir;
  fs::path bundle = dir / "Song.band";
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "AudioFiles", string_array({"b.wav", "a.wav", "b.wav"}));
  write_metadata(bundle, dict, Form::xml);
  write_file(bundle / "Media" / "a.wav", "x");
  for (size_t daw : {8u, 12u}) {
    auto s = parse_session_file(daw, bundle.string());
    ASSERT_EQ(s.media.size(), 2u) << "finished: sorted without repeats";
    EXPECT_EQ(s.media[0], (MediaRef{(bundle / "Media" / "a.wav").string(), true}));
    EXPECT_EQ(s.missing_media, 1u);
  }
}

}  // namespace
}  // namespace vellora
