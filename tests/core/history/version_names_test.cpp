// Version names: the next free number in a folder, the name written, and copying a file
// back as the next version without ever overwriting.
#include "core/history/version_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/base/error.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(VersionNames, NextNameAmongTheFolderEntries) {
  struct Case {
    std::vector<std::string> entries;  // a trailing "/" makes a folder
    const char* session;
    const char* expected;
  } cases[] = {
      {{"Song.rpp"}, "Song.rpp", "Song_v001.rpp"},
      {{"Song.rpp", "Song_v1.rpp", "song_V7.rpp"}, "Song_v1.rpp", "Song_v008.rpp"},
      {{"Song_v001.rpp", "Song_v005.rpp"}, "Song_v001.rpp", "Song_v006.rpp"},  // gaps stay
      {{"Song.rpp", "Songs_v9.rpp", "Song_v12345.rpp"}, "Song.rpp", "Song_v001.rpp"},
      {{"Song.rpp", "Song_v2.wav", "Song_v4/"}, "Song.rpp", "Song_v005.rpp"},
      {{"Song_v002.rpp", "Song_v001.rpp", "song_V007.RPP", "Song_v009.wav"},
       "Song_v002.rpp",
       "Song_v010.rpp"},
      {{"Mix.rpp"}, "Mix.rpp", "Mix_v001.rpp"},
      {{"Song_v1233.rpp"}, "Song_v1233.rpp", "Song_v1234.rpp"},
      {{"Été_v1.rpp", "été.rpp"}, "été.rpp", "été_v001.rpp"},  // non-ASCII letters keep their case
      {{"Mix v2 v3.rpp"}, "Mix v2 v3.rpp", "Mix v2_v004.rpp"},
      {{"Song.rpp", ".hidden_v3", "Song.v2.rpp"},
       "Song.rpp",
       "Song_v003.rpp"},  // stems ".hidden_v3", "Song.v2"
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& entry : c.entries) {
      if (entry.ends_with('/')) {
        fs::create_directories(dir / entry.substr(0, entry.size() - 1));
      } else {
        write_file(dir / entry, "x");
      }
    }
    auto [path, number] =
        live_save_version_name(dir / c.session, fs::path(c.expected).extension().string().substr(1));
    EXPECT_EQ(path, dir / c.expected) << c.session;
    fs::path made = save_as_next_version(dir / c.entries.front(), dir / c.session);
    EXPECT_EQ(made, dir / c.expected) << c.session;
  }
}

TEST(VersionNames, EntryStemsAndWrittenNames) {
  EXPECT_EQ(next_entry_stem("Song.v2.rpp"), "Song.v2");
  EXPECT_EQ(next_entry_stem(".hidden"), ".hidden");
  EXPECT_EQ(next_entry_stem(".."), "..");
  EXPECT_EQ(next_entry_stem("Plain"), "Plain");
  EXPECT_EQ(next_entry_stem("Bad\xff.rpp"), "Bad\uFFFD");
  EXPECT_EQ(version_file_name("Song", 1, "rpp"), "Song_v001.rpp");
  EXPECT_EQ(version_file_name("Song", 12, "rpp"), "Song_v012.rpp");
  EXPECT_EQ(version_file_name("Song", 10000, "RPP"), "Song_v10000.RPP");
}

TEST(VersionNames, SaveCopiesContentAndModeAndNeverOverwrites) {
  TempDir dir;
  write_file(dir / "Song.rpp", "current");
  write_file(dir / "backup.rpp-bak", "older state");
  ::chmod((dir / "backup.rpp-bak").c_str(), 0640);
  fs::path made = save_as_next_version(dir / "backup.rpp-bak", dir / "Song.rpp");
  EXPECT_EQ(made, dir / "Song_v001.rpp");
  EXPECT_EQ(read_file(made), "older state");
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(read_file(dir / "Song.rpp"), "current");

  // Five digits are not read back as a version: the name after v9999 is taken again.
  write_file(dir / "Song_v9999.rpp", "x");
  EXPECT_EQ(save_as_next_version(dir / "Song.rpp", dir / "Song.rpp"), dir / "Song_v10000.rpp");
  try {
    save_as_next_version(dir / "Song.rpp", dir / "Song.rpp");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), (dir / "Song_v10000.rpp").string() + " already exists");
  }
  EXPECT_EQ(read_file(dir / "Song_v10000.rpp"), "current");
  // No temporary copy is left behind by the refused call.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 5);
}

TEST(VersionNames, SaveFailures) {
  TempDir dir;
  write_file(dir / "Song.rpp", "x");
  auto message = [](const fs::path& source, const fs::path& session) -> std::string {
    try {
      save_as_next_version(source, session);
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  };
  EXPECT_EQ(message(dir / "Song.rpp", "/"), "No folder");
  EXPECT_EQ(message(dir / "Song.rpp", ""), "No folder");
  EXPECT_EQ(message(dir / "Song.rpp", dir / "missing" / "Song.rpp"), "listing " + (dir / "missing").string());
  EXPECT_EQ(message(dir / "gone.rpp", dir / "Song.rpp"), "copying " + (dir / "gone.rpp").string());
  EXPECT_FALSE(fs::exists(dir / "Song_v001.rpp"));

  auto [path, number] = live_save_version_name(dir / "missing" / "Song_v3.aup3", "aup3");
  EXPECT_EQ(path, dir / "missing" / "Song_v001.aup3");
  EXPECT_EQ(number, 1u);
}

TEST(VersionNames, LiveSaveNameCountsTheSessionItself) {
  TempDir dir;
  write_file(dir / "Song_v3.aup3", "x");
  auto [path, number] = live_save_version_name(dir / "Song_v3.aup3", "aup3");
  EXPECT_EQ(path, dir / "Song_v004.aup3");
  EXPECT_EQ(number, 4u);
}

}  // namespace
}  // namespace vellora::test
