#include "core/daw/daw.h"

#include <gtest/gtest.h>

#include <set>

namespace vellora {
namespace {

std::string key_of(std::optional<Daw> daw) {
  return daw ? std::string(daw_key(*daw)) : "none";
}

TEST(DawTable, RecordsAreInIdOrderWithTheirCapabilityCounts) {
  const std::pair<const char*, size_t> expected[] = {
      {"reaper", 12},  {"pro-tools", 11}, {"resolve", 8},   {"audacity", 9}, {"ardour", 9},
      {"ableton", 10}, {"studio-pro", 5}, {"cubase", 5},    {"logic", 5},    {"fl-studio", 7},
      {"bitwig", 5},   {"audition", 5},   {"garageband", 4}};
  ASSERT_EQ(all_daws().size(), kDawCount);
  std::set<std::string_view> extensions;
  for (size_t i = 0; i < kDawCount; ++i) {
    const auto& info = all_daws()[i];
    EXPECT_EQ(static_cast<size_t>(info.id), i);
    EXPECT_EQ(&daw_info(info.id), &info);
    EXPECT_EQ(info.key, expected[i].first);
    EXPECT_EQ(info.capabilities.size(), expected[i].second) << info.key;
    EXPECT_EQ(info.capabilities[0].key, "base.index");
    EXPECT_EQ(info.capabilities[2].key, "base.watch");
    EXPECT_NE(info.extensions.empty(), info.bundle_extensions.empty()) << info.key;
    for (const auto& capability : info.capabilities) EXPECT_TRUE(capability.available);
    for (auto e : info.extensions) EXPECT_TRUE(extensions.insert(e).second) << e;
    for (auto e : info.bundle_extensions) EXPECT_TRUE(extensions.insert(e).second) << e;
  }
  // Ableton Live lists its marker before its import; REAPER the other way round.
  EXPECT_EQ(daw_info(Daw::ableton).capabilities[8].key, "live.marker");
  EXPECT_EQ(daw_info(Daw::reaper).capabilities[9].key, "live.import");
}

TEST(DawTable, LookupsByKeyFileAndBundle) {
  struct Case {
    const char* input;
    const char* key;
  };
  const Case keys[] = {{"pro-tools", "pro-tools"}, {"garageband", "garageband"}, {"garage-band", "none"},
                       {"Reaper", "none"},         {" reaper", "none"},          {"", "none"}};
  for (const auto& c : keys) EXPECT_EQ(key_of(daw_from_key(c.input)), c.key) << c.input;

  const Case files[] = {{"/m/Mix.RPP", "reaper"},  {"Mix.rpp.bak", "none"},
                        {".rpp", "none"},          {"Set.als", "ableton"},
                        {"Song.logicx", "none"},   {"Demo.band", "none"},
                        {"a.ptx", "pro-tools"},    {"a.PTF", "pro-tools"},
                        {"x.drp", "resolve"},      {"x.aup3", "audacity"},
                        {"x.ardour", "ardour"},    {"x.song", "studio-pro"},
                        {"x.cpr", "cubase"},       {"x.npr", "cubase"},
                        {"beat.flp", "fl-studio"}, {"x.bwproject", "bitwig"},
                        {"x.sesx", "audition"},    {"name.", "none"},
                        {"README", "none"},        {"/folder/Mix.rpp/", "reaper"},
                        {"x.aup", "none"}};
  for (const auto& c : files) EXPECT_EQ(key_of(daw_for_file(c.input)), c.key) << c.input;

  const Case bundles[] = {{"Album.LOGICX", "logic"},
                          {"/p/Demo.band", "garageband"},
                          {"Demo.rpp", "none"},
                          {"logicx", "none"},
                          {"Demo.band/", "garageband"}};
  for (const auto& c : bundles) EXPECT_EQ(key_of(daw_for_bundle(c.input)), c.key) << c.input;
}

TEST(DawTable, ProcessNames) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"REAPER", "reaper"},
      {"reaper64", "reaper"},
      {"reaper.exe", "reaper"},
      {"REAPER.EXE", "reaper"},
      {"reaper-x", "reaper"},
      {"reaperx", "none"},
      {"Live", "ableton"},
      {"Live 12", "ableton"},
      {"Ableton Live 12 Suite", "ableton"},
      {"Livestream", "none"},
      {"Mixbus32C", "ardour"},
      {"Ardour8", "ardour"},
      {"FL64.exe", "fl-studio"},
      {"FL Studio 2024", "fl-studio"},
      {"Resolve", "resolve"},
      {"DaVinci Resolve", "none"},
      {"\u00A0 GarageBand \t", "garageband"},
      {"Pro Tools", "pro-tools"},
      {"Avid Pro Tools Ultimate", "pro-tools"},
      {"Logic Pro X", "logic"},
      {"Studio One 6", "studio-pro"},
      {"nuendo13", "cubase"},
      {"Audition", "none"},
      {"Adobe Audition 2024", "audition"},
      {"bitwig-studio", "bitwig"},
      {".exe", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_of(daw_for_process(c.name)), c.key) << '"' << c.name << '"';
}

TEST(DawTable, JsonFormKeepsKeyOrderAndTheGarageBandIdentifier) {
  auto json = daw_info_json(daw_info(Daw::garage_band));
  EXPECT_EQ(json.dump(),
            R"({"id":"garage-band","key":"garageband","name":"GarageBand","short":"GB","extensions":[],)"
            R"("bundleExtensions":["band"],"processNames":["garageband"],"capabilities":[)"
            R"({"key":"base.index","label":"Find and index sessions","level":"full","available":true},)"
            R"({"key":"base.open","label":"Open in the right DAW","level":"full","available":true},)"
            R"({"key":"base.watch","label":"Notice every save","level":"full","available":true},)"
            R"({"key":"read.media","label":"Read media, tempo and track count from the bundle",)"
            R"("level":"partial","available":true}]})");
  EXPECT_EQ(daw_info_json(daw_info(Daw::reaper))["id"], "reaper");
}

}  // namespace
}  // namespace vellora
