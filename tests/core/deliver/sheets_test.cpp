/*
 * Checks the papers that go with a delivery: a text sheet for people, a CSV for programs and the
 * zip that packs them with the audio. The same three sample results feed all of them, chosen so
 * that a passing file, a failing one and a silent one without checks each take their own path
 * through the formatting. The sheets are compared to the character. The package test puts real
 * files behind the results, writes the sheets and then the zip, and reads the archive back both
 * with zipinfo and byte by byte.
 */
#include "core/deliver/sheets.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"
#include "support/tools.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Fills in what the sheets print; ok, the gain and the checks keep their defaults unless a caller
// sets them.
FileResult file(std::string name, std::string format, uint32_t rate, std::optional<uint32_t> bits,
                std::optional<uint32_t> kbps, double seconds, Measured after) {
  FileResult f;
  f.name = std::move(name);
  f.item = "Item";
  f.title = "Song";
  f.format = std::move(format);
  f.sample_rate = rate;
  f.bits = bits;
  f.kbps = kbps;
  f.channels = 2;
  f.seconds = seconds;
  f.after = after;
  return f;
}

// The first file has a name with characters outside ASCII and passes its checks. The second has
// quotes in its title and two failures. The third is silent and has no checks, so its loudness and
// peaks have no value.
std::vector<FileResult> sample_files() {
  FileResult wav =
      file("01 Süßes Lied (WAV).wav", "WAV", 44100, 24, std::nullopt, 184.5, {-14.2, 5.3, -1.04, -1.2});
  wav.checks = {{"Loudness", true, "-14.2 LUFS (target -14.0 ±1)"},
                {"True peak", true, "-1.0 dBTP (ceiling -1.0)"}};
  wav.gain_db = -3.45;
  FileResult mp3 = file("Mix.mp3", "MP3", 44100, std::nullopt, 320, 59.4, {-9.0, 0, 0.3, 0.0});
  mp3.title = "Say \"hi\"";
  mp3.checks = {{"True peak", false, "0.3 dBTP (ceiling -1.0)"}, {"Clipping", false, "samples reach 0 dBFS"}};
  mp3.ok = false;
  FileResult silent =
      file("Quiet.wav", "WAV", 48000, 32, std::nullopt, 7, {std::nullopt, 0, std::nullopt, std::nullopt});
  return {wav, mp3, silent};
}

TEST(DeliverySheets, TextSheetToTheCharacter) {
  // Lengths are rounded to whole seconds: 184.5 becomes 3:05 and 59.4 becomes 0:59. Levels get one
  // decimal, so −1.04 prints as −1.0. The last column says OK when all checks pass, lists the
  // failed ones otherwise, and shows a dash where there were none.
  SheetContext context{"Album", "Acme", "Streaming release", 2, "2025-03-14"};
  // The first column is as wide as the longest name in characters (23 here, 25 bytes).
  EXPECT_EQ(
      delivery_sheet_text(context, sample_files()),
      "Album for Acme\n"
      "Streaming release \u00b7 revision 2 \u00b7 2025-03-14\n\n"
      "File                     Format           Length    LUFS    LRA    dBTP  Checks\n"
      "01 Süßes Lied (WAV).wav  WAV 44.1k/24       3:05   -14.2    5.3    -1.0  OK\n"
      "Mix.mp3                  MP3 320k 44.1k     0:59    -9.0    0.0     0.3  True peak: 0.3 dBTP (ceiling "
      "-1.0); Clipping: samples reach 0 dBFS\n"
      "Quiet.wav                WAV 48k/32f        0:07  silent    0.0       -  -\n"
      "\nLoudness to ITU-R BS.1770-4 / EBU R128. Made with Vellora.\n");
  // Short names keep the first column 10 wide; the client may be empty.
  std::string empty = delivery_sheet_text(SheetContext{"P", "", "S", 1, "2025-01-01"}, {});
  // The 56 is counted in bytes, and each middle dot takes two. "File" is padded to 10 and followed
  // by two blanks before "Format".
  EXPECT_EQ(empty.substr(0, 56), "P for \nS \u00b7 revision 1 \u00b7 2025-01-01\n\nFile        Format");
}

// Unlike the text sheet, the CSV keeps the numbers unrounded, so −1.04 stays −1.04. Missing values
// are empty fields, a quote inside a text is doubled, and the silent file without checks is true
// with no problems.
TEST(DeliverySheets, CsvQuotesAndNumbers) {
  EXPECT_EQ(
      delivery_csv_text(sample_files()),
      "file,item,title,format,sample_rate,bits,kbps,channels,seconds,lufs,lra,true_peak_dbtp,gain_db,ok,"
      "problems\n"
      "\"01 Süßes Lied (WAV).wav\",\"Item\",\"Song\",WAV,44100,24,,2,184.5,-14.2,5.3,-1.04,-3.45,true,\"\"\n"
      "\"Mix.mp3\",\"Item\",\"Say \"\"hi\"\"\",MP3,44100,,320,2,59.4,-9,0,0.3,0,false,\"True peak: 0.3 dBTP "
      "(ceiling -1.0); Clipping: samples reach 0 dBFS\"\n"
      "\"Quiet.wav\",\"Item\",\"Song\",WAV,48000,32,,2,7,,0,,0,true,\"\"\n");
}

TEST(DeliverySheets, PackageBesideTheFolderWithFixedEntries) {
  ASSERT_TRUE(test::installed({"zipinfo"}));
  TempDir dir;
  fs::path folder = dir.path() / "Deliverables" / "2025-03-14 Stems r3";
  fs::create_directories(folder);
  std::vector<FileResult> files = sample_files();
  for (FileResult& f : files) {
    f.path = (folder / f.name).string();
    // A thousand equal letters would shrink to almost nothing, so finding these entries stored
    // below shows that audio is left uncompressed on purpose.
    write_file(f.path, std::string(1000, 'a'));
  }
  SheetContext context{"Album", "Acme", "Stems", 3, "2025-03-14"};
  write_delivery_sheets(folder, context, files);
  // Takes the name the package would get, so the new zip has to move to "(2)" and leave this one's
  // content alone.
  write_file(dir.path() / "Deliverables" / "Album - Stems r3.zip", "kept");

  fs::path zip = write_delivery_zip(folder, context, files);
  EXPECT_EQ(zip, dir.path() / "Deliverables" / "Album - Stems r3 (2).zip");
  EXPECT_EQ(read_file(dir.path() / "Deliverables" / "Album - Stems r3.zip"), "kept");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "Deliverables"))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // The full listing also shows that no half-written or temporary file is left beside the package.
  EXPECT_EQ(left, (std::vector<std::string>{"2025-03-14 Stems r3", "Album - Stems r3 (2).zip",
                                            "Album - Stems r3.zip"}));

  // zipinfo -v: method, time and the UTF-8 flag of every entry, in order.
  std::string listing = test::run("zipinfo -1 " + test::quoted(zip));
  // The audio comes first, in the order of the results, and the two sheets follow.
  EXPECT_EQ(listing, "01 Süßes Lied (WAV).wav\nMix.mp3\nQuiet.wav\nDelivery sheet.txt\nDelivery sheet.csv");
  std::string verbose = test::run("zipinfo -v " + test::quoted(zip));
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = verbose.find(needle); at != std::string::npos; at = verbose.find(needle, at + 1))
      ++n;
    return n;
  };
  // The three audio files are stored and the two sheets deflated, which makes up the five entries
  // counted below.
  EXPECT_EQ(count("compression method:                             none (stored)"), 3u) << verbose;
  EXPECT_EQ(count("compression method:                             deflated"), 2u) << verbose;
  // A fixed date, the earliest a zip can hold, keeps the time of packing out of the archive.
  EXPECT_EQ(count("1980 Jan 1 00:00:00"), 5u) << verbose;
  EXPECT_EQ(count("file security status:                           not encrypted"), 5u);
  EXPECT_EQ(count("-rw-r--r--"), 5u) << verbose;
  // The UTF-8 flag (general-purpose bit 11) of each central directory entry, by name: set only
  // where the name is not ASCII.
  std::string bytes = read_file(zip);
  std::map<std::string, bool> utf8;
  // Walks the central directory by its signature. A record has 46 fixed bytes before the name,
  // with the flags at offset 8 and the name's length at 28; the size check keeps those reads
  // inside the file.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 46 <= bytes.size();
       at = bytes.find("PK\x01\x02", at + 4)) {
    auto u16 = [&](std::size_t o) {
      // Zip numbers are little-endian. The cast to uint8_t keeps bytes above 127 from turning
      // negative where char is signed.
      return unsigned(uint8_t(bytes[at + o])) | unsigned(uint8_t(bytes[at + o + 1])) << 8;
    };
    // 0x800 is bit 11. With it set, a reader takes the name as UTF-8 and shows "Süßes" correctly.
    utf8[bytes.substr(at + 46, u16(28))] = (u16(8) & 0x800) != 0;
  }
  EXPECT_EQ(utf8, (std::map<std::string, bool>{{"01 Süßes Lied (WAV).wav", true},
                                               {"Mix.mp3", false},
                                               {"Quiet.wav", false},
                                               {"Delivery sheet.txt", false},
                                               {"Delivery sheet.csv", false}}));
}

}  // namespace
}  // namespace vellora
