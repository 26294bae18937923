// The media paths of a Live set read alone must be exactly the media of its full summary, for
// every form of file reference Live writes, for a set large enough to be read piece by piece,
// and for the sets the summary reader refuses.
#include <gtest/gtest.h>

#include "core/parse/ableton_media.h"
#include "core/parse/dispatch.h"
#include "support/gzip.h"
#include "support/reader_test_util.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

std::string live_set(std::string_view inside) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><Ableton><LiveSet><Tracks>)") +
         std::string(inside) + "</Tracks></LiveSet></Ableton>";
}

// An older set's reference: folder elements from a base, the file's name, a search hint.
std::string element_ref(std::string_view type, std::string_view dirs, std::string_view name,
                        std::string_view hint = "") {
  return "<FileRef><HasRelativePath Value=\"true\"/><RelativePathType Value=\"" + std::string(type) +
         "\"/><RelativePath>" + std::string(dirs) + "</RelativePath><Name Value=\"" + std::string(name) +
         "\"/><Data/><SearchHint><PathHint>" + std::string(hint) +
         "</PathHint><FileSize Value=\"4\"/></SearchHint></FileRef>";
}

TEST(LiveMediaPaths, AgreeWithTheSummaryForEveryFormOfReference) {
  test::TempDir dir;
  fs::path folder = dir / "Song Project";
  test::write_file(folder / "Samples/Recorded/0001 Audio.wav", "x");
  const std::string newer =
      R"(<AudioTrack Id="1"><DeviceChain><Sample><SampleRef><FileRef>
           <RelativePath Value="Samples/a.wav"/><Path Value="/abs/a.wav"/></FileRef></SampleRef></Sample>
         <FileRef><RelativePath Value="Samples/b.wav"/><Path Value=""/></FileRef>
         <FileRef><RelativePath Value=""/></FileRef>
         <FileRef><Path Value="D:/Samples/kick.wav"/></FileRef>
         <FileRef><Path Value="/abs/Clip.mov"/></FileRef>
         <FileRef><Path Value="/abs/a.wav"/></FileRef>
         <FileRef><Path Value="/abs/Kit.adg"/></FileRef>
         <FileRef><Path Value="/abs/Take.wav.asd"/></FileRef>
         <Locator><Name Value="Not a file.wav"/></Locator>
         <Path Value="/outside/any/reference.wav"/>
         </DeviceChain></AudioTrack>)";
  const std::string older =
      "<AudioTrack Id=\"2\"><DeviceChain><Sample><SampleRef>" +
      element_ref("3", R"(<RelativePathElement Dir="Samples"/><RelativePathElement Dir="Recorded"/>)",
                  "0001 Audio.wav", R"(<RelativePathElement Dir="Elsewhere"/>)") +
      "</SampleRef></Sample>" +
      element_ref("1", R"(<RelativePathElement Dir=""/><RelativePathElement Dir="Downloads"/>)",
                  "Break.aif") +
      element_ref(
          "2", "", "Pad.WAV",
          R"(<RelativePathElement Dir="Users"/><RelativePathElement Dir="me"/><RelativePathElement Dir="Lib"/>)") +
      element_ref("2", "", "C.wav", R"(<RelativePathElement Dir="C:"/><RelativePathElement Dir="Lib"/>)") +
      element_ref("0", "", "NoBase.wav") +
      element_ref("1", R"(<RelativePathElement Dir="Presets"/>)", "Verb.adv") + "</DeviceChain></AudioTrack>";
  // Large enough to be read piece by piece, with references on both sides of the padding.
  std::string padding;
  for (int i = 0; i < 120000; ++i)
    padding += "<MidiTrack Id=\"" + std::to_string(i) + "\"><Pad/></MidiTrack>";

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"newer.als", test::gzip_bytes(live_set(newer))},
      {"older.als", test::gzip_bytes(live_set(older))},
      {"large.als", test::gzip_bytes(live_set(newer + padding + older))},
      {"empty.als", test::gzip_bytes(live_set(""))},
      // What the summary reader refuses is refused here too.
      {"plain.als", live_set(newer)},
      {"cut.als", test::gzip_bytes(live_set(newer)).substr(0, 60)},
      {"bad xml.als", test::gzip_bytes(live_set(newer + "<Open>"))},
      {"bad xml late.als", test::gzip_bytes(live_set(newer + padding + "<Open>"))},
  };
  for (const auto& c : cases) {
    std::string path = (folder / c.name).string();
    test::write_file(path, c.bytes);
    std::vector<std::string> want;
    bool want_error = false;
    try {
      for (const auto& ref : parse_session_file(5, path).media) want.push_back(ref.path);
    } catch (const std::exception&) {
      want_error = true;
    }
    std::vector<std::string> got;
    bool got_error = false;
    try {
      got = live_set_media_paths(path);
    } catch (const std::exception&) {
      got_error = true;
    }
    EXPECT_EQ(got_error, want_error) << c.name;
    EXPECT_EQ(got, want) << c.name;
    if (std::string_view(c.name).starts_with("newer") || std::string_view(c.name).starts_with("older")) {
      EXPECT_GE(got.size(), 4u) << c.name;
    }
  }
  // A folder or a missing file in place of the set.
  fs::create_directories(folder / "Folder.als");
  for (const char* name : {"Folder.als", "Missing.als"}) {
    EXPECT_NE(test::error_of([&] { (void)live_set_media_paths((folder / name).string()); }), "no error")
        << name;
  }
  // Past the size limit, whichever way the set is read.
  std::string xml = live_set(newer);
  test::write_file(folder / "limit.als", test::gzip_bytes(xml));
  EXPECT_EQ(live_set_media_paths((folder / "limit.als").string(), xml.size()).size(), 4u);
  EXPECT_EQ(
      test::error_of([&] { (void)live_set_media_paths((folder / "limit.als").string(), xml.size() - 1); }),
      "Live Set is larger than " + std::to_string(xml.size() - 1) + " bytes uncompressed");
}

}  // namespace
}  // namespace vellora
