#include "core/parse/fl_studio.h"

#include <gtest/gtest.h>

#include "core/parse/dispatch.h"
#include "support/reader_test_util.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::error_of;
using test::TempDir;
using test::write_file;

// Builds FL event streams.
class Flp {
 public:
  Flp& byte_event(uint8_t id, uint8_t v) {
    events_.push_back(static_cast<char>(id));
    events_.push_back(static_cast<char>(v));
    return *this;
  }
  Flp& word(uint8_t id, uint16_t v) {
    events_.push_back(static_cast<char>(id));
    put(v, 2);
    return *this;
  }
  Flp& dword(uint8_t id, uint32_t v) {
    events_.push_back(static_cast<char>(id));
    put(v, 4);
    return *this;
  }
  Flp& data(uint8_t id, std::string_view payload) {
    events_.push_back(static_cast<char>(id));
    uint64_t n = payload.size();
    do {
      uint8_t b = n & 0x7F;
      n >>= 7;
      events_.push_back(static_cast<char>(b | (n ? 0x80 : 0)));
    } while (n);
    events_ += payload;
    return *this;
  }
  Flp& raw(std::string_view b) {
    events_ += b;
    return *this;
  }
  // The whole file; `stated` overrides the event area length in the header.
  std::string file(uint16_t ppq = 96, std::optional<uint32_t> stated = std::nullopt) const {
    std::string out = "FLhd"s + "\x06\0\0\0\0\0\x01\0"s;
    out.push_back(static_cast<char>(ppq & 0xFF));
    out.push_back(static_cast<char>(ppq >> 8));
    out += "FLdt";
    uint32_t length = stated.value_or(static_cast<uint32_t>(events_.size()));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return out + events_;
  }

 private:
  void put(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) events_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string events_;
};

std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

TEST(FlStudioProject, EventsOfAProject) {
  TempDir dir;
  write_file(dir / "Samples" / "kick.wav", "x");
  Flp flp;
  flp.word(64, 0)
      .word(64, 7)
      .byte_event(12, 3)                       // unknown byte event
      .dword(150, 99)                          // unknown dword event
      .data(230, "\x01\x02\x03 unknown data")  // unknown data event
      .word(66, 128)
      .word(93, 500)
      .data(196, utf16("Samples/kick.wav") + "\0\0"s)
      .data(196, "%FLStudioFactoryData%/x.wav")
      .data(196, "C:\\Samples\\snare.wav\0"s)
      .data(196, "")
      .data(201, "Fruity Limiter")
      .data(201, "FRUITY wrapper")
      .data(203, utf16("Serum"))
      .data(203, "Ignored: no wrapper pending")
      .data(201, "Sampler")
      .data(203, "Ignored too")
      .data(201, "")
      .data(205, "no position yet")
      .dword(148, 192)
      .dword(148, 0x7F000000u | 384)
      .data(205, "Drop")
      .dword(148, 96)
      .data(205, "");
  auto s = parse_fl_project(flp.file(96), dir.path());
  EXPECT_EQ(s.tempo, 128.5);
  EXPECT_EQ(s.track_count, 2u);
  EXPECT_EQ(s.plugins, (std::vector<std::string>{"Fruity Limiter", "Serum"}));
  EXPECT_EQ(s.markers, (std::vector<Marker>{{"Drop", 4.0, std::nullopt}, {"", 1.0, std::nullopt}}));
  std::vector<MediaRef> media =
      test::by_path({{(dir / "Samples/kick.wav").string(), true}, {"C:\\Samples\\snare.wav", false}});
  EXPECT_EQ(s.media, media);
  EXPECT_EQ(s.time_unit, "beats");
  EXPECT_FALSE(s.sample_rate);

  // A 156 event anywhere gives the tempo instead.
  Flp later;
  later.dword(156, 140000).word(66, 128).word(93, 500);
  EXPECT_EQ(parse_fl_project(later.file(), ".").tempo, 140.0);
  // A fine tempo alone gives none.
  EXPECT_FALSE(parse_fl_project(Flp().word(93, 500).file(), ".").tempo);
}

TEST(FlStudioProject, HeaderAndBounds) {
  // The bare header: everything empty, track count 0.
  auto empty = parse_fl_project(Flp().file(), ".");
  EXPECT_EQ(empty.track_count, 0u);
  EXPECT_FALSE(empty.tempo);
  EXPECT_TRUE(empty.media.empty() && empty.plugins.empty() && empty.markers.empty());
  EXPECT_EQ(empty.time_unit, "beats");

  // PPQ 0 divides by 1.
  auto ppq0 = parse_fl_project(Flp().dword(148, 5).data(205, "m").file(0), ".");
  EXPECT_EQ(ppq0.markers.at(0).position, 5.0);

  for (std::string bad : {""s, "FLhd"s, Flp().file().substr(0, 21), "FLhx" + Flp().file().substr(4),
                          Flp().file().replace(14, 4, "FLxx")})
    EXPECT_EQ(error_of([&] { parse_fl_project(bad, "."); }), "not an FL Studio project");

  // A stated area longer than the file ends at the file's end.
  EXPECT_EQ(parse_fl_project(Flp().word(64, 0).file(96, 1000), ".").track_count, 1u);
  // A stated area shorter than the file ends the walk there.
  EXPECT_EQ(parse_fl_project(Flp().word(64, 0).word(64, 0).file(96, 3), ".").track_count, 1u);
  // A value running past the end reads as 0 (the event still counts).
  auto cut = parse_fl_project(Flp().word(64, 0).raw("\x9c\x10").file(), ".");
  EXPECT_EQ(cut.track_count, 1u);
  EXPECT_EQ(cut.tempo, 0.0);
  auto cut_word = parse_fl_project(Flp().raw("\x42\x10").file(), ".");
  EXPECT_EQ(cut_word.tempo, 0.0) << "a 66 event cut short reads 0";
  // A data event longer than the area takes what is there, and the walk ends.
  auto clipped = parse_fl_project(Flp()
                                      .raw("\xc9\x20"
                                           "Fruity Delay")
                                      .word(64, 0)
                                      .file(),
                                  ".");
  EXPECT_EQ(clipped.plugins, std::vector<std::string>{"Fruity Delay@"});
  EXPECT_EQ(clipped.track_count, 0u);
  // A length of five bytes all with the high bit set ends at the fifth byte.
  auto huge = parse_fl_project(Flp().raw("\xc4\xff\xff\xff\xff\xff/abc").file(), ".");
  EXPECT_EQ(huge.media.size(), 1u);
}

TEST(FlStudioText, Utf16Or8) {
  EXPECT_EQ(decode_fl_text(utf16("C:\\a.wav") + "\0\0"s), "C:\\a.wav");
  EXPECT_EQ(decode_fl_text("C:\\a.wav\0"s), "C:\\a.wav");
  EXPECT_EQ(decode_fl_text("ab"), "ab") << "two bytes whose high byte is not zero read as UTF-8";
  EXPECT_EQ(decode_fl_text("a\0"s), "a");
  EXPECT_EQ(decode_fl_text("\x3D\xD8x\0"s), "\xEF\xBF\xBDx");
  EXPECT_EQ(decode_fl_text("caf\xC3\xA9\xFF"s), "caf\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(decode_fl_text(""), "");
}

TEST(FlStudioProject, ThroughTheDispatch) {
  TempDir dir;
  write_file(dir / "song.flp",
             Flp().data(201, "Zeta").data(201, "alpha").data(196, "b.wav").data(196, "a.wav").file());
  auto s = parse_session_file(9, (dir / "song.flp").string());
  EXPECT_EQ(s.plugins, (std::vector<std::string>{"alpha", "Zeta"}));
  ASSERT_EQ(s.media.size(), 2u);
  EXPECT_EQ(s.media[0].path, (dir / "a.wav").string());
  EXPECT_EQ(s.missing_media, 2u);
  EXPECT_EQ(error_of([&] { parse_session_file(9, (dir / "gone.flp").string()); }),
            "opening " + (dir / "gone.flp").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vellora
