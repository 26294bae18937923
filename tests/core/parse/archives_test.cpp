#include "core/parse/archives.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "core/base/error.h"
#include "core/formats/zip_reader.h"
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

using Entry = test::ZipEntry;
using test::write_zip;

std::vector<std::pair<std::string, std::string>> members_of(const fs::path& path, ZipReadLimits limits = {}) {
  std::vector<std::pair<std::string, std::string>> out;
  for_each_zip_member(path, limits, [&](const std::string& name, std::string_view content) {
    out.emplace_back(name, std::string(content));
  });
  return out;
}

TEST(ZipReader, MembersInOrderFoldersSkippedAndBounded) {
  TempDir dir;
  fs::path zip = dir / "p.drp";
  write_zip(zip, {{"Folder/", "", true}, {"a.txt", "alpha"}, {"Folder/b.bin", std::string(3000, 'b')}});
  auto members = members_of(zip);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], std::make_pair("a.txt"s, "alpha"s));
  EXPECT_EQ(members[1].first, "Folder/b.bin");

  // A member longer than the member bound is cut without an error.
  members = members_of(zip, {.member_bytes = 100, .total_bytes = 1000});
  EXPECT_EQ(members[1].second, std::string(100, 'b'));
  // The whole archive may not decompress past its bound.
  EXPECT_EQ(error_of([&] { members_of(zip, {.member_bytes = 10000, .total_bytes = 1000}); }),
            "project archive is larger than 1000 bytes uncompressed");

  // Only folders: no members.
  write_zip(zip, {{"A/", "", true}, {"A/B/", "", true}});
  EXPECT_TRUE(members_of(zip).empty());
}

TEST(ZipReader, Refusals) {
  TempDir dir;
  EXPECT_EQ(error_of([&] { members_of(dir / "absent.drp"); }),
            "opening " + (dir / "absent.drp").string() + ": No such file or directory");
  write_file(dir / "text.drp", "not a zip at all");
  EXPECT_TRUE(error_of([&] { members_of(dir / "text.drp"); }).starts_with("reading the project archive: "));

  fs::path zip = dir / "locked.drp";
  write_zip(zip, {{"plain.txt", "x"}, {"secret.txt", "hidden", false, "pw"}});
  std::string message = error_of([&] { members_of(zip); });
  EXPECT_NE(message, "no error");
  EXPECT_FALSE(message.starts_with("reading the project archive")) << message;
}

TEST(ResolveProject, AbsoluteMediaPathsFromAllMembersOnce) {
  TempDir dir;
  write_file(dir / "clips" / "here.wav", "x");
  std::string here = (dir / "clips" / "here.wav").string();
  fs::path drp = dir / "p.drp";
  write_zip(drp, {{"project.xml", "\x01/Volumes/Media/A001.mov\x01take1.wav\x01"s},
                  {"SeqContainer/1.xml", "<a>" + here + "</a>/Volumes/Media/A001.mov\x01"},
                  {"empty/", "", true}});
  auto session = parse_resolve_project(drp);
  ASSERT_EQ(session.media.size(), 2u);
  EXPECT_EQ(session.media[0], (MediaRef{"/Volumes/Media/A001.mov", false}));
  EXPECT_EQ(session.media[1], (MediaRef{here, true}));
  EXPECT_EQ(session.time_unit, "seconds");
  EXPECT_FALSE(session.tempo || session.track_count || session.sample_rate);

  EXPECT_EQ(parse_session_file(2, drp.string()), finish_parsed_session(session));

  write_zip(drp, {{"only/", "", true}});
  EXPECT_TRUE(parse_resolve_project(drp).media.empty());
}

TEST(StudioProSong, MediaFromUrlsAndTracksFromSongXml) {
  TempDir dir;
  fs::path folder = dir / "Songs";
  write_file(folder / "Media" / "Vox.WAV", "x");
  fs::path song = folder / "Song.song";
  write_zip(song,
            {
                {"Song/song.xml",
                 "<Song><Tracks><MediaTrack name=\"a\"/><MediaTrack name=\"b\"></MediaTrack>"
                 "<MediaTrack/></Tracks>"
                 "<Clip url=\"file:///Users/me/Audio/Kick%201.wav\"/>"
                 "<Clip url=\"file://localhost/Users/me/a.aif\"/>"
                 "<Clip url=\"file:///C:/Audio/a.wav\"/>"
                 "<Clip url=\"Media/Vox.WAV\"/>"
                 "<Clip url=\"file:///Users/me/clip.mov\"/>"
                 "<Clip url=\"file:/x.wav\"/>"
                 "<Clip url=\"Media/notes.txt\"/>"
                 "<Clip url=\"/abs/%41.flac\"/>"
                 "</Song>"},
                {"Song/other.xml", "<x><MediaTrack/><MediaTrack/><Clip url=\"file:///Users/me/o.wav\"/></x>"},
                {"Broken/broken.xml", "<a><Clip url=\"file:///Users/me/before.wav\"/><!-- never closed"},
                {"Later/later.XML", "<Clip url=\"file:///Users/me/later.ogg\"/>"},
                {"notxml.bin", "<Clip url=\"file:///Users/me/bin.wav\"/>"},
            });
  auto s = parse_studio_pro_song(song, folder);
  EXPECT_EQ(s.track_count, 3u);
  std::vector<std::string> paths;
  for (auto& m : s.media) paths.push_back(m.path);
  std::vector<std::string> want = {(folder / "Media/Vox.WAV").string(),
                                   "/abs/A.flac",
                                   "/Users/me/Audio/Kick 1.wav",
                                   "/Users/me/a.aif",
                                   "/Users/me/before.wav",
                                   "/Users/me/later.ogg",
                                   "/Users/me/o.wav",
                                   "C:/Audio/a.wav"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths, want);
  EXPECT_EQ(s.missing_media, 7u);
  EXPECT_EQ(s.time_unit, "seconds");

  // Through the dispatch; a song without media tracks has no track count.
  write_zip(song, {{"Song/song.xml", "<Song/>"}});
  EXPECT_FALSE(parse_session_file(6, song.string()).track_count);
}

TEST(PercentDecode, HexPairsOnly) {
  EXPECT_EQ(percent_decode("Kick%201.wav"), "Kick 1.wav");
  EXPECT_EQ(percent_decode("%C3%A9%c3%a9"), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vellora
