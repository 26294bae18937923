// The inbox list: which files of the inbox folders are listed, with what, in which order.
#include "core/inbox/listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/clock.h"
#include "core/catalog/inbox_table.h"
#include "support/file_times.h"
#include "support/library_fixture.h"
#include "support/wav_file.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Gives each test its own catalogue and inbox folder. The folder path is built from the
// catalogue's directory, so the catalogue has to be declared first.
struct InboxListing : ::testing::Test {
  test::CatalogueFixture catalogue;
  fs::path inbox = catalogue.dir / "Downloads";
  // One clock reading serves file times, inbox rows and listing calls, so ages are exact however
  // long a test runs.
  int64_t now = unix_now();

  // Without a rate the project has none to compare with, so its files get no warning.
  void add_project(const std::string& id, const std::string& name, std::optional<uint32_t> rate = {}) {
    ProjectMeta meta = test::project_meta(id, name);
    meta.sample_rate = rate;
    upsert_project(catalogue.db, (catalogue.dir / "Library" / id).string(), meta, now);
  }
  // The time is set after writing, because the write itself would reset it.
  fs::path put(const std::string& relative, int64_t age_seconds = 60, const std::string& bytes = "x") {
    fs::path path = inbox / relative;
    test::write_file(path, bytes);
    test::set_modified_time(path, now - age_seconds);
    return path;
  }
  std::vector<std::string> names(const std::vector<fs::path>& folders) {
    std::vector<std::string> out;
    for (const auto& item : list_inbox_items(catalogue.db, folders, now)) out.push_back(item.name);
    return out;
  }
  std::vector<std::string> names() { return names({inbox}); }
};

TEST_F(InboxListing, ListsRecentFilesOfKnownKindsTwoLevelsDeep) {
  put("top.pdf");
  put("WeTransfer/inner.mid");
  // Two folders down is one too many; inner.mid, in a direct subfolder, is still listed.
  put("a/b/deep.wav");
  put("Chrome.wav.crdownload");
  // The endings of unfinished downloads are matched without regard to case, and the .WAV before
  // them doesn't help.
  put("Firefox.WAV.PART");
  put("safari.download");
  put("x.tmp");
  put("Song.rpp");
  put("thing.xyz");
  put("README");
  put(".hidden.wav");
  put(".cache/in.wav");
  // The two ages lie on either side of the limit: 46 days is too old, 44 is still listed.
  put("old.wav", 46 * 86400);
  put("recent.wav", 44 * 86400);
  fs::create_symlink(inbox / "top.pdf", inbox / "link.pdf");
  auto got = names();
  // top.pdf and inner.mid have the same age, so this test doesn't rely on their order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"inner.mid", "recent.wav", "top.pdf"}));

  // An inbox folder that is hidden lists nothing; one that is missing neither.
  put(".stash/hidden.wav");
  // The second spelling ends in a separator, which leaves the path without a last name; the folder
  // must still be recognised as hidden.
  EXPECT_TRUE(names({inbox / ".stash", inbox / ".stash/", catalogue.dir / "missing"}).empty());
}

TEST_F(InboxListing, SuggestionsWarningsAndOrder) {
  add_project("moon", "Moon River", 48000);
  add_project("dog", "Big Red Dog");
  // 4410 frames at 44100 Hz last 0.1 s. With 2 channels of 3 bytes they take 26460 bytes, and a
  // 44-byte header makes the 26504 expected in the JSON below.
  put("MoonRiver_v2.wav", 300, test::wav_bytes(44100, 2, 24, 4410));
  put("BRD_take.wav", 100, test::wav_bytes(44100));
  put("unrelated.wav", 10, test::wav_bytes(48000));
  put("moon river notes.pdf", 200);

  auto items = list_inbox_items(catalogue.db, {inbox}, now);
  ASSERT_EQ(items.size(), 4u);
  // Files with a suggestion come first, newest first: 100, 200, then 300 seconds old.
  // unrelated.wav is the newest of all at 10 seconds, but has no suggestion and goes last.
  EXPECT_EQ(items[0].name, "BRD_take.wav");
  EXPECT_EQ(items[1].name, "moon river notes.pdf");
  EXPECT_EQ(items[2].name, "MoonRiver_v2.wav");
  EXPECT_EQ(items[3].name, "unrelated.wav");

  EXPECT_EQ(items[2].warning, "44.1 kHz file; the project is 48 kHz");
  EXPECT_EQ(items[0].warning, std::nullopt);  // the project has no sample rate
  EXPECT_EQ(items[1].warning, std::nullopt);  // not audio
  EXPECT_EQ(items[2].suggestion->subfolder, "Media");
  EXPECT_EQ(items[1].suggestion->subfolder, "References");
  EXPECT_FALSE(items[3].suggestion.has_value());
  // Compares the whole text, so key order counts too. A missing unit is written as null and a
  // missing client as an empty string.
  EXPECT_EQ(
      to_json(items[2]).dump(),
      R"({"path":")" + (inbox / "MoonRiver_v2.wav").string() +
          R"(","name":"MoonRiver_v2.wav","size":26504,"modified":)" + std::to_string(now - 300) +
          R"(,"kind":"audio","audio":{"sampleRate":44100,"channels":2,"bits":24,"duration":0.1},)"
          R"("suggestion":{"projectId":"moon","projectName":"Moon River","client":"","subfolder":"Media",)"
          R"("unit":null,"score":6,"reason":"“Moon River” in the name"},)"
          R"("warning":"44.1 kHz file; the project is 48 kHz"})");
}

TEST_F(InboxListing, IgnoredOrFiledFilesStayHiddenUntilChanged) {
  fs::path ignored = put("ignored.wav");
  fs::path filed = put("filed.wav");
  put("other.wav");
  upsert_inbox(catalogue.db, ignored.string(), "ignored", std::nullopt, std::nullopt, now);
  // The filed copy has to exist on disk, since a filed row hides its source only as long as the
  // copy is there.
  test::write_file(catalogue.dir / "Library" / "filed.wav", "x");
  upsert_inbox(catalogue.db, filed.string(), "filed", std::string("p"),
               (catalogue.dir / "Library" / "filed.wav").string(), now);
  EXPECT_EQ(names(), std::vector<std::string>{"other.wav"});
  // The row was written at now, so a file time 5 seconds later counts as a change since it was
  // ignored, and makes it the newest in the list.
  test::set_modified_time(ignored, now + 5);
  EXPECT_EQ(names(), (std::vector<std::string>{"ignored.wav", "other.wav"}));

  // A filing that was undone (its filed copy is gone) shows the file again.
  upsert_inbox(catalogue.db, filed.string(), "filed", std::string("p"), (catalogue.dir / "gone.wav").string(),
               now);
  // The row still says filed, but the copy it names does not exist, so filed.wav is offered again.
  auto got = names();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"filed.wav", "ignored.wav", "other.wav"}));
}

// Trailing zeros are dropped, so 48000 gives 48 while 22050 keeps both decimals as 22.05. Equal
// rates or an unknown project rate give no warning.
TEST(InboxWarning, RatesInShortestKilohertz) {
  EXPECT_EQ(sample_rate_warning(44100, 48000), "44.1 kHz file; the project is 48 kHz");
  EXPECT_EQ(sample_rate_warning(22050, 96000), "22.05 kHz file; the project is 96 kHz");
  EXPECT_EQ(sample_rate_warning(48000, 48000), std::nullopt);
  EXPECT_EQ(sample_rate_warning(48000, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vellora
