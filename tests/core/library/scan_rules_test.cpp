#include "core/library/scan_rules.h"

#include <gtest/gtest.h>

#include "core/base/path_key.h"
#include "core/library/watch_batch.h"
#include "core/records/folder_meta.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

TEST(PathKey, NormalisesLexicallyAndKeepsCase) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"a/../../b", "../b"},
      {"/Music/Mix", "/Music/Mix"},
      {"/x/y/", "/x/y"},
      {"./", ""},
      {"/a/\xFF", "/a/\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.in), c.key) << c.in;
  EXPECT_NE(path_key("/Music/Mix"), path_key("/music/mix"));
}

TEST(PathKey, LiesInsideComparesWholeComponents) {
  EXPECT_TRUE(lies_inside("/a/b/c", "/a/b"));
  EXPECT_TRUE(lies_inside("/a/b", "/a/b/"));
  EXPECT_TRUE(lies_inside("/a/b/", "/a/b"));
  EXPECT_FALSE(lies_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(lies_inside("/a", "/a/b"));
  std::vector<fs::path> roots = {"/m", "/m/a", "/n"};
  EXPECT_EQ(*deepest_folder_holding("/m/a/x", roots), "/m/a");
  EXPECT_EQ(*deepest_folder_holding("/m/ab", roots), "/m");
  EXPECT_EQ(deepest_folder_holding("/o", roots), nullptr);
}

TEST(ScanRules, SkippedFoldersAndTheirExceptions) {
  TempDir dir;
  fs::path lib = dir / "Library";
  auto project = [](const fs::path& folder) { write_file(project_json_path(folder), "{}"); };
  project(lib / "Client" / "Song");
  project(lib / "Client" / "Song" / "Backups");
  project(lib / "Client" / "Song" / "Samples" / "Inner");
  fs::create_directories(lib / "Client" / "Song" / "Audio Files");
  fs::create_directories(lib / "Client" / "Song" / "Media");
  fs::create_directories(lib / "Samples");
  fs::create_directories(lib / "Client" / "Samples");
  fs::create_directories(lib / "Client" / "Deep" / "Samples");
  std::vector<fs::path> libs = {lib};
  struct Case {
    fs::path folder;
    bool skipped;
  } cases[] = {
      {lib / "Samples", false},                            // media folder directly in the library
      {lib / "Client" / "Samples", false},                 // ...or in a client folder
      {lib / "Client" / "Deep" / "Samples", true},         // deeper: skipped
      {lib / "Client" / "Song" / "Audio Files", true},     // inside a project
      {lib / "Client" / "Song" / "Media", true},           // inside a project, near the top: still skipped
      {lib / "Client" / "Song" / "Backups", false},        // is a project itself
      {lib / "Client" / "Song" / "Samples", false},        // holds a project
      {lib / "Client" / "Song" / "Audio Files 2", false},  // exact names only
      {dir / "Plugin.APP", true},
      {dir / ".git", true},
      {dir / "Vellora Backups", true},
      {dir / "NODE_MODULES", true},
      {dir / "Songs", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_skipped_folder(c.folder, libs), c.skipped) << c.folder;
  // Without library roots the media exception never applies.
  EXPECT_TRUE(is_skipped_folder(lib / "Samples", {}));
}

TEST(WatchBatch, DropsNoiseNames) {
  for (const char* name :
       {"Mix.RPP-BAK", "take.TMP", "Song.rpp-undo", "kick.wav.reapeaks", ".DS_Store", "a.vellora-partial"}) {
    EXPECT_TRUE(is_noise_file_name(fs::path("/x") / name)) << name;
  }
  for (const char* name : {"notes.ds_store", "Mix.rpp", "tmp"})
    EXPECT_FALSE(is_noise_file_name(fs::path("/x") / name));
  EXPECT_FALSE(is_noise_file_name("/"));
}

TEST(WatchBatch, QuietCutAndMinimumRate) {
  WatchTimings t;
  auto t0 = WatchBatch::Clock::time_point{} + 1000s;
  {
    // Ten saves in half a second: no pass is due until the quiet spell ends; one path pending.
    WatchBatch batch(t, t0);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(batch.add({"/r/Song.rpp"}, t0 + i * 50ms));
    EXPECT_EQ(batch.take(t0 + 1200ms).size(), 1u);
    EXPECT_TRUE(batch.empty());
  }
  {
    // Changes without a gap: the batch is cut three seconds after its first path.
    WatchBatch batch(t, t0);
    auto now = t0;
    while (!batch.add({"/r/render.wav"}, now)) now += 500ms;
    EXPECT_EQ(now - t0, 3000ms);
    batch.take(now);
    EXPECT_FALSE(batch.add({"/r/render.wav"}, now + 500ms));
  }
  {
    // Only noise: never a batch, but a pass at least every thirty seconds.
    WatchBatch batch(t, t0);
    auto now = t0;
    while (!batch.add({"/r/x.reapeaks"}, now)) now += 500ms;
    EXPECT_EQ(now - t0, 30000ms);
    EXPECT_TRUE(batch.take(now).empty());
  }
  {
    // Paths of a pass that could not run stay for the next one.
    WatchBatch batch(t, t0);
    batch.add({"/r/a.rpp", "/r/b.rpp"}, t0);
    auto paths = batch.take(t0 + 800ms);
    batch.keep(paths);
    EXPECT_EQ(batch.take(t0 + 2000ms).size(), 2u);
  }
}

}  // namespace
}  // namespace vellora
