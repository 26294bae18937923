#include "core/deliver/spec.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

Spec read_text(std::string_view text) {
  return read_spec(parse_json_refusing_duplicates(text));
}

std::string refusal(std::string_view text) {
  try {
    read_text(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "(read)";
}

TEST(DeliverySpecs, BuiltinsInTheirOrder) {
  std::vector<std::string> ids;
  for (const Spec& s : builtin_delivery_specs()) {
    ids.push_back(s.id);
    EXPECT_TRUE(s.builtin);
    EXPECT_EQ(s.naming, "{n} {title} ({item})");
    EXPECT_EQ(s.stem_naming, "{n} {title} - {stem} ({item})");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"streaming", "cd", "hires", "review", "stems", "ebu-r128", "atsc",
                                           "podcast"}));
  Spec r128 = builtin_delivery_specs()[5];
  ASSERT_EQ(r128.items.size(), 1u);
  EXPECT_EQ(r128.items[0].applies_to, AppliesTo::All);
  EXPECT_EQ(r128.items[0].loudness, (LoudnessRule{-23.0, 0.5, -1.0, true}));
}

TEST(DeliverySpecs, LenientShapesReadTheSame) {
  // Defaults for absent keys, unknown keys ignored, enumerations as objects, records as arrays.
  Spec minimal = read_text(R"({"id":"x","name":"N","items":[{"label":"L","format":{"wav":null},"extra":[1],
    "loudness":{}}],"other":true})");
  EXPECT_EQ(minimal.description, "");
  EXPECT_EQ(minimal.naming, default_naming());
  EXPECT_EQ(minimal.stem_naming, default_stem_naming());
  EXPECT_FALSE(minimal.zip);
  EXPECT_FALSE(minimal.builtin);
  ASSERT_EQ(minimal.items.size(), 1u);
  EXPECT_EQ(minimal.items[0].applies_to, AppliesTo::Mix);
  EXPECT_EQ(minimal.items[0].format, DeliveryFormat::Wav);
  EXPECT_EQ(minimal.items[0].loudness, (LoudnessRule{std::nullopt, 1.0, -1.0, false}));

  Spec as_array = read_text(R"(["x","N","",[["L","all","flac",48000,24,null,2,[-23,0.5]]]])");
  ASSERT_EQ(as_array.items.size(), 1u);
  const Item& item = as_array.items[0];
  EXPECT_EQ(item.applies_to, AppliesTo::All);
  EXPECT_EQ(item.format, DeliveryFormat::Flac);
  EXPECT_EQ(item.sample_rate, 48000u);
  EXPECT_EQ(item.channels, 2u);
  EXPECT_EQ(item.loudness, (LoudnessRule{-23.0, 0.5, -1.0, false}));
  EXPECT_EQ(read_text(R"({"id":"x","name":"N","items":[],"builtin":true})").items.size(), 0u);
}

TEST(DeliverySpecs, RefusalsNameTheFault) {
  const std::string item_head = R"({"id":"x","name":"N","items":[{"label":"L",)";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"name":"N","items":[]})", "missing field `id`"},
      {R"({"id":"x","id":"y","name":"N","items":[]})", "duplicate field `id`"},
      {item_head + R"("format":"WAV"}]})",
       "unknown variant `WAV`, expected one of `wav`, `aiff`, `flac`, `mp3`"},
      {item_head + R"("format":{"wav":1}}]})",
       "invalid type: integer `1`, expected unit variant for `format`"},
      {item_head + R"("format":{"wav":null,"mp3":null}}]})",
       "invalid type: map with 2 keys, expected enum for `format`"},
      {item_head + R"("format":"wav","bits":-1}]})", "invalid value: integer `-1`, expected u32"},
      {item_head + R"("format":"wav","bits":24.5}]})",
       "invalid type: floating point `24.5`, expected u32 for `bits`"},
      {item_head + R"("format":"wav","kbps":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {item_head + R"("format":"wav","loudness":{"tolerance":null}}]})",
       "invalid type: null, expected f64 for `tolerance`"},
      {R"({"id":"x","name":"N","items":[],"zip":null})", "invalid type: null, expected a boolean for `zip`"},
      {R"({"id":"x","name":"N","items":[],"description":null})",
       "invalid type: null, expected a string for `description`"},
      {R"(["x","N","",[],"","",false,false,1])", "invalid length 9, expected struct Spec with 8 elements"},
      {R"(["x"])", "missing field `name`"},
      {R"("spec")", "invalid type: string \"spec\", expected struct Spec"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(DeliverySpecs, FileTextIsExact) {
  Spec spec = read_text(R"({"id":"custom-1","name":"Tab\there \"q\" é","items":[{"label":"W","format":"wav",
    "loudness":{"target":-23,"tolerance":1,"ceiling":-0.3}}]})");
  spec.items.push_back(
      Item{"M", AppliesTo::Stems, DeliveryFormat::Mp3, 44100, std::nullopt, 320, std::nullopt, std::nullopt});
  EXPECT_EQ(
      user_specs_text({spec}),
      "[\n  {\n    \"id\": \"custom-1\",\n    \"name\": \"Tab\\there \\\"q\\\" \u00e9\",\n"
      "    \"description\": \"\",\n    \"items\": [\n      {\n        \"label\": \"W\",\n"
      "        \"appliesTo\": \"mix\",\n        \"format\": \"wav\",\n        \"sampleRate\": null,\n"
      "        \"bits\": null,\n        \"kbps\": null,\n        \"channels\": null,\n"
      "        \"loudness\": {\n          \"target\": -23.0,\n          \"tolerance\": 1.0,\n"
      "          \"ceiling\": -0.3,\n          \"normalize\": false\n        }\n      },\n      {\n"
      "        \"label\": \"M\",\n        \"appliesTo\": \"stems\",\n        \"format\": \"mp3\",\n"
      "        \"sampleRate\": 44100,\n        \"bits\": null,\n        \"kbps\": 320,\n"
      "        \"channels\": null,\n        \"loudness\": null\n      }\n    ],\n"
      "    \"naming\": \"{n} {title} ({item})\",\n    \"stemNaming\": \"{n} {title} - {stem} ({item})\",\n"
      "    \"zip\": false,\n    \"builtin\": false\n  }\n]");
  EXPECT_EQ(user_specs_text({}), "[]");
  EXPECT_EQ(read_text(user_specs_text({spec}).substr(1, user_specs_text({spec}).size() - 2)), spec);
}

TEST(DeliverySpecs, SavingDeletingAndAFileThatDoesNotRead) {
  TempDir dir;
  const fs::path data = dir.path();
  EXPECT_EQ(all_delivery_specs(data).size(), 8u);

  // A built-in saved unchanged becomes a copy with a new id; the built-in stays as it was.
  Spec copy = save_user_spec(data, builtin_delivery_specs()[1]);
  EXPECT_EQ(copy.id.rfind("custom-", 0), 0u);
  EXPECT_EQ(copy.id.size(), 7u + 32u);
  EXPECT_FALSE(copy.builtin);
  Spec fresh = builtin_delivery_specs()[0];
  fresh.id = "";
  fresh.builtin = false;
  fresh = save_user_spec(data, fresh);
  fresh.name = "Renamed";
  save_user_spec(data, fresh);
  auto users = load_user_specs(data);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].id, copy.id);
  EXPECT_EQ(users[1].name, "Renamed");  // replaced where it stood
  ASSERT_EQ(all_delivery_specs(data).size(), 10u);
  EXPECT_EQ(all_delivery_specs(data)[1].id, "cd");

  Spec blank = fresh;
  blank.name = "   ";
  blank.items.clear();
  try {
    save_user_spec(data, blank);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Give the spec a name");
  }
  blank.name = "B";
  EXPECT_THROW(save_user_spec(data, blank), Error);

  // One that isn't there, or is built in, is said to be so; nothing changes.
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
           {"not-there", "That spec no longer exists"},
           {all_delivery_specs(data).front().id, "That spec is built in and can't be deleted"}}) {
    try {
      delete_user_spec(data, id);
      ADD_FAILURE() << id;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message.c_str());
    }
  }
  EXPECT_EQ(load_user_specs(data).size(), 2u);
  delete_user_spec(data, copy.id);
  EXPECT_EQ(load_user_specs(data).size(), 1u);

  // One bad spec makes the whole file unreadable: listed as none, kept aside on the next change.
  const std::string damaged = R"([{"id":"a","name":"A","items":[{"label":"L","format":"WAV"}]}])";
  write_file(data / "deliver-specs.json", damaged);
  EXPECT_EQ(all_delivery_specs(data).size(), 8u);
  try {
    save_user_spec(data, fresh);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("couldn't be read, so it was kept as"), std::string::npos)
        << e.what();
  }
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().string().rfind("deliver-specs (unreadable ", 0) == 0)
      aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);
  EXPECT_FALSE(fs::exists(data / "deliver-specs.json"));
  save_user_spec(data, fresh);
  EXPECT_EQ(load_user_specs(data).size(), 1u);
}

}  // namespace
}  // namespace vellora
