#include "core/parse/string_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/error.h"
#include "core/parse/dispatch.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;
using Found = std::set<std::string>;
using namespace std::string_literals;

// `text` (ASCII) as UTF-16 little-endian, preceded by `pad` bytes of 0xFF so it lands
// at an odd or even offset.
std::string utf16le(std::string_view text, size_t pad = 0) {
  std::string out(pad, '\xFF');
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string bytes_of(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

TEST(ScanBytesForPaths, FindsMediaNamesByTheRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Found audio;
  } cases[] = {
      {"path ended by a zero byte", "\x01/Users/me/Music/Kick 01.WAV\0"s, {"/Users/me/Music/Kick 01.WAV"}},
      {"cut at the last quote", "xyz\"/Volumes/Drive/Take.aif\x02"s, {"/Volumes/Drive/Take.aif"}},
      {"drive prefix wins over path prefixes",
       "junk /Users/x C:\\Audio\\Loop.wav\0"s,
       {"C:\\Audio\\Loop.wav"}},
      {"leftmost path prefix",
       "\x01"
       "ab/tmp/x/y.wav\x01"s,
       {"/tmp/x/y.wav"}},
      {"bare name is kept",
       "\x01"
       "Bass line.flac\x01"s,
       {"Bass line.flac"}},
      {"dot first in name", "\x01/a/.wav\x01"s, {}},
      {"no letter or digit before the dot", "\x01/a/__.wav\x01"s, {}},
      {"wave after wav fails the boundary", "\x01/a/b.wave\x01"s, {"/a/b.wave"}},
      {"extension running into a digit", "\x01/a/b.wav2\x01"s, {}},
      {"extension running into a letter", "\x01/a/b.wavé\x01"s, {}},
      {"video is off", "\x01/Users/me/clip.mov\x01"s, {}},
      {"lazy: first extension wins", "\x01/a/x.wav.aif\x01"s, {"/a/x.wav"}},
      {"two names in one run", "\x01/a/x.wav /b/y.aiff\x01"s, {"/a/x.wav", "/b/y.aiff"}},
      {"Latin-1 letters are part of names",
       "\x01/Users/me/Caf\xC3\xA9.wav\x01"s,
       {"/Users/me/Caf\xC3\xA9.wav"}},
      {"other multibyte characters end a name",
       "\x01/Users/\xE2\x82\xAC"
       "x.wav\x01"s,
       {"x.wav"}},
      {"trailing space trimmed", "\x01  take.ogg\x01"s, {"take.ogg"}},
      {"UTF-16 at an even offset", utf16le("/Users/me/a.wav"), {"/Users/me/a.wav"}},
      {"UTF-16 at an odd offset", utf16le("/Users/me/a.wav", 1), {"/Users/me/a.wav"}},
      {"UTF-16 ending at the end of the data", bytes_of({"\x01\x01\x01", utf16le("zz.wav")}), {"zz.wav"}},
      {"UTF-16 run of four units is ignored", utf16le("a.wa") + "\x01\xD8" + utf16le("v"), {}},
      {"raw and UTF-16 copies count once", "\x01/a/k.wav\x01"s + utf16le("/a/k.wav"), {"/a/k.wav"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_bytes_for_paths(c.bytes, MediaKinds::audio), c.audio) << c.what;

  EXPECT_EQ(scan_bytes_for_paths("\x01/Users/me/clip.mov\x01", MediaKinds::audio_and_video),
            Found{"/Users/me/clip.mov"});
  EXPECT_EQ(scan_bytes_for_paths("", MediaKinds::audio), Found{});
}

TEST(ScanBytesForPaths, FileNameLengthLimitAndReach) {
  std::string stem255(251, 'n');  // + ".wav" = 255 bytes
  std::string stem256(252, 'n');
  EXPECT_EQ(scan_bytes_for_paths("\x01/a/" + stem255 + ".wav\x01", MediaKinds::audio),
            Found{"/a/" + stem255 + ".wav"});
  EXPECT_EQ(scan_bytes_for_paths("\x01/a/" + stem256 + ".wav\x01", MediaKinds::audio), Found{});

  // A name reaches back at most 400 characters before its dot; Latin-1 letters count once.
  std::string long_name;
  for (int i = 0; i < 450; ++i) long_name += "\xC3\xA9";
  Found found = scan_bytes_for_paths("\x01" + long_name + ".wav\x01", MediaKinds::audio);
  ASSERT_EQ(found.size(), 0u) << "800 bytes of name exceed the 255-byte file-name rule";
  std::string spaced(600, ' ');
  found = scan_bytes_for_paths("\x01/Users/x" + spaced + "k.wav\x01", MediaKinds::audio);
  EXPECT_EQ(found, Found{"k.wav"}) << "the prefix lies beyond the 400-character reach";
}

TEST(ExtractUtf16Runs, EvenThenOddRunsEachEndedByZero) {
  std::string data = utf16le("hello") + "\0\0"s + utf16le("abcd");
  // Even pass: "hello" (5 units) kept, "abcd" (4 units) dropped; the odd pass sees
  // the same bytes shifted, as CJK units, after it.
  std::string runs = extract_utf16_runs(data);
  EXPECT_TRUE(runs.starts_with("hello\0"s)) << runs;
  EXPECT_EQ(runs.find("abcd"), std::string::npos);
  EXPECT_EQ(extract_utf16_runs("a"), "");
  EXPECT_EQ(extract_utf16_runs(utf16le("\xCE\xA9")).size(), 0u);
  // A unit above ASCII becomes UTF-8.
  std::string omega = std::string("\xA9\x03", 2);
  EXPECT_EQ(extract_utf16_runs(omega + omega + omega + omega + omega),
            std::string("\xCE\xA9\xCE\xA9\xCE\xA9\xCE\xA9\xCE\xA9\0", 11));
}

TEST(ResolveFoundPaths, SearchFoldersAndFallback) {
  TempDir dir;
  fs::path f = dir.path();
  write_file(f / "Audio" / "Bass line.flac", "x");
  write_file(f / "Edits" / "Sub" / "vox.wav", "x");
  write_file(f / "gtr.wav", "x");
  fs::create_directories(f / "Audio" / "folder.wav");  // a folder is no hit
  write_file(f / "abs.wav", "x");

  std::vector<fs::path> search = {f / "Audio", f / "Edits", f};
  Found found = {"Bass line.flac", "Sub\\vox.wav",           "other\\gtr.wav",     "folder.wav",
                 "gone.wav",       (f / "abs.wav").string(), "C:\\Audio\\Loop.wav"};
  auto refs = resolve_found_paths(found, search, f / "Audio");
  std::vector<std::pair<std::string, bool>> got;
  for (auto& r : refs) got.emplace_back(r.path, r.exists);
  std::vector<std::pair<std::string, bool>> want = {
      {(f / "abs.wav").string(), true},
      {(f / "Audio" / "Bass line.flac").string(), true},
      {"C:\\Audio\\Loop.wav", false},
      {(f / "Audio" / "folder.wav").string(), false},
      {(f / "Audio" / "gone.wav").string(), false},
      {(f / "gtr.wav").string(), true},
      {(f / "Edits" / "Sub/vox.wav").string(), true},
  };
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // Without a fallback, names found nowhere give no entry.
  EXPECT_TRUE(resolve_found_paths({"gone.wav"}, search, std::nullopt).empty());
}

// Runs with the working folder set to `folder`, so drive-letter paths ("C:/...")
// resolve inside it on this system.
struct WorkingFolder {
  explicit WorkingFolder(const fs::path& folder) : saved(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(saved); }
  fs::path saved;
};

TEST(FindEmbeddedFolders, ExistingFoldersOnceInOrder) {
  TempDir dir;
  fs::create_directories(dir / "C:" / "Pool");
  fs::create_directories(dir / "D:" / "Other");
  WorkingFolder here(dir.path());
  std::string bytes =
      "\x01"
      "C:/Pool\0C:/Pool/\x01"s +
      utf16le("D:/Other", 1) + "\x02/home/nonexistent-folder-x\x01E:/missing\x01";
  auto folders = find_embedded_folders(bytes);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], fs::path("C:/Pool"));
  EXPECT_EQ(folders[1], fs::path("D:/Other"));
}

TEST(CubaseAndBitwig, EmbeddedFoldersJoinTheCubaseSearch) {
  TempDir dir;
  write_file(dir / "C:" / "Pool" / "far.wav", "x");
  write_file(dir / "p" / "song.cpr",
             "\x01"
             "C:/Pool\0far.wav\x01"s);
  WorkingFolder here(dir.path());
  auto cubase = parse_cubase_project("p/song.cpr");
  ASSERT_EQ(cubase.media.size(), 1u);
  EXPECT_EQ(cubase.media[0].path, "C:/Pool/far.wav");
  EXPECT_TRUE(cubase.media[0].exists);
}

TEST(CubaseAndBitwig, ResolveAgainstTheirFolders) {
  TempDir dir;
  fs::path f = dir.path();
  write_file(f / "Edits" / "Bass line.flac", "x");
  write_file(f / "samples" / "drums.wav", "x");
  write_file(f / "song.cpr",
             "\x01"
             "Bass line.flac\x01"
             "missing.wav\0"s);
  write_file(f / "song.bwproject",
             "\x01"
             "drums.wav\x02"
             "nowhere.wav\x03"s);

  auto cubase = parse_cubase_project(f / "song.cpr");
  ASSERT_EQ(cubase.media.size(), 2u);
  EXPECT_EQ(cubase.media[0].path, (f / "Edits" / "Bass line.flac").string());
  EXPECT_TRUE(cubase.media[0].exists);
  EXPECT_EQ(cubase.media[1].path, (f / "Audio" / "missing.wav").string());
  EXPECT_FALSE(cubase.media[1].exists);
  EXPECT_EQ(cubase.time_unit, "seconds");
  EXPECT_FALSE(cubase.tempo || cubase.sample_rate || cubase.track_count);

  // The dispatch reads Cubase (7) and Bitwig (10) projects through these readers.
  EXPECT_EQ(parse_session_file(7, (f / "song.cpr").string()), finish_parsed_session(cubase));

  auto bitwig = parse_bitwig_project(f / "song.bwproject");
  ASSERT_EQ(bitwig.media.size(), 1u);
  EXPECT_EQ(bitwig.media[0].path, (f / "samples" / "drums.wav").string());

  try {
    parse_cubase_project(f / "absent.cpr");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "opening " + (f / "absent.cpr").string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

}  // namespace
}  // namespace vellora
