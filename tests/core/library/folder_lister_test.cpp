// Listings read ahead by the worker threads are the listings the walk would read itself,
// whatever order the walk takes them in, and folders the walk does not enter are never read.
#include "core/library/folder_lister.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>

#include "support/scan_fixture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::write_file;

bool same_listing(const Listing& a, const Listing& b) {
  if (a.opened != b.opened || a.complete != b.complete || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    if (x.name != y.name || x.kind != y.kind || x.daw != y.daw ||
        x.status.has_value() != y.status.has_value())
      return false;
    if (x.status && (x.status->st_size != y.status->st_size || x.status->st_ino != y.status->st_ino))
      return false;
  }
  return true;
}

TEST(FolderLister, ReadAheadListingsEqualDirectOnes) {
  test::TempDir dir(
      test::kReachableBase);  // its last check runs as "nobody", who must reach every folder but one
  fs::path root = dir / "Lib";
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      fs::path folder = root / ("A" + std::to_string(a)) / ("B" + std::to_string(b));
      write_file(folder / "Song.rpp", std::string(static_cast<size_t>(a * 10 + b), 'x'));
      write_file(folder / "take.wav", "");
      write_file(folder / "Deep" / "Deeper" / "Live Set.als", "y");
    }
  }
  write_file(root / "Skip" / "Hidden.rpp", "z");
  fs::create_symlink(root / "A0", root / "Link");
  fs::create_directories(root / "Closed");
  ::chmod((root / "Closed").c_str(), 0);

  std::set<std::string> asked;
  std::mutex asked_mutex;
  auto enters = [&](const fs::path& folder) {
    std::lock_guard lock(asked_mutex);
    asked.insert(folder.filename().string());
    return folder.filename() != "Skip";
  };
  constexpr int kMaxDepth = 3;
  for (unsigned threads : {0u, 1u, 3u}) {
    FolderLister lister(threads, kMaxDepth, enters);
    lister.start(root);
    SessionExtensions extensions;
    int taken = 0;
    // The walk: depth first, entering what `enters` lets in, down to the depth limit.
    std::function<void(const fs::path&, int)> walk = [&](const fs::path& folder, int level) {
      Listing listing = lister.take(folder, level);
      ++taken;
      EXPECT_TRUE(same_listing(listing, list_folder(folder, extensions))) << folder << ", " << threads;
      if (level >= kMaxDepth) return;
      for (const auto& e : listing.entries) {
        if (e.kind == EntryKind::folder && e.name != "Skip") walk(folder / e.name, level + 1);
      }
    };
    walk(root, 0);
    EXPECT_EQ(taken, 1 + 6 + 30 + 30 + 1);  // the root, A*, B*, Deep at the limit, Closed
  }
  EXPECT_FALSE(asked.contains("Deeper"));  // below the depth limit: never asked about
  SessionExtensions extensions;
  for (const auto& e : list_folder(root, extensions).entries) {
    if (e.name == "Link") {
      EXPECT_EQ(e.kind, EntryKind::link);
    }
  }
  test::give_to_body(dir.path(), root / "Closed");
  EXPECT_TRUE(test::as_unprivileged([&] { return !list_folder(root / "Closed", extensions).opened; }));
  ::chmod((root / "Closed").c_str(), 0755);
}

}  // namespace
}  // namespace vellora
