#include "core/records/finder_tags.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/xattr.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

using test::project_meta;
using test::TempDir;
using Tags = std::vector<std::string>;

ProjectMeta album() {
  ProjectMeta meta = project_meta("p", "Blue", "Acme");
  meta.kind = "Album";
  meta.unit_label = "Track";
  meta.units.assign(12, Unit{"01", "x", "Writing", "01 x"});
  meta.sample_rate = 48000;
  meta.bit_depth = 24;
  meta.due = "2025-03-05";
  meta.status = "On hold";
  return meta;
}

TEST(FinderTags, TheTwoExamples) {
  EXPECT_EQ(project_tags(album()), (Tags{"Vellora", "Acme", "Album", "On hold"}));
  EXPECT_EQ(finder_comment(album()),
            "Album for Acme · 12 tracks · 48 kHz · 24-bit · due 5 Mar 2025 · on hold · Vellora project");

  ProjectMeta podcast = project_meta("p", "Season 2");
  podcast.category = "Podcast";
  podcast.unit_label = "Episode";
  podcast.units = {Unit{"E01", "x", "Booked", "E01 x"}};
  podcast.sample_rate = 44100;
  podcast.loudness = "-16 LUFS-I";
  EXPECT_EQ(project_tags(podcast), (Tags{"Vellora", "Podcast", "Active"}));
  EXPECT_EQ(finder_comment(podcast),
            "Podcast · Season 2 · 1 episode · 44.1 kHz · -16 LUFS-I · Vellora project");
}

TEST(FinderTags, PiecesAndTagEdgeCases) {
  ProjectMeta meta = project_meta("p", "N", " vellora ");
  EXPECT_EQ(project_tags(meta), (Tags{"Vellora", "Music", "Active"}));
  meta.client = "Acme";
  meta.kind = "";
  EXPECT_EQ(project_tags(meta), (Tags{"Vellora", "Acme", "Active"}));
  EXPECT_EQ(finder_comment(meta), " for Acme · Vellora project");
  meta.status = "";
  EXPECT_EQ(finder_comment(meta), " for Acme ·  · Vellora project");

  struct Due {
    const char* due;
    const char* piece;
  } dues[] = {{"2025-03-05T10:00:00", "due 5 Mar 2025"},
              {"next week", "due next week"},
              {"2025-02-30", "due 2025-02-30"}};
  meta = project_meta("p", "N");
  for (const auto& d : dues) {
    meta.due = d.due;
    EXPECT_NE(finder_comment(meta).find(d.piece), std::string::npos) << d.due;
  }
  meta.due = "";
  EXPECT_EQ(finder_comment(meta), "Music · N · Vellora project");
  meta.due.reset();
  for (auto [rate, text] : {std::pair{44100u, "44.1 kHz"}, {48000u, "48 kHz"}, {88200u, "88.2 kHz"}}) {
    meta.sample_rate = rate;
    EXPECT_NE(finder_comment(meta).find(text), std::string::npos);
  }
}

TEST(FinderTags, MergeReplacesOnlyOurOwnTags) {
  Tags acme = {"Vellora", "Acme", "Album", "Active"};
  Tags bolt = {"Vellora", "Bolt", "Album", "Active"};
  // The user's coloured tag stays before ours; "acme" differs in case and stays too.
  EXPECT_EQ(merge_tags({"Mix\n2", "acme", "Acme\n4"}, {}, acme),
            (Tags{"Mix\n2", "acme", "Vellora", "Acme", "Album", "Active"}));
  // The client changed: the old client tag was ours and goes.
  EXPECT_EQ(merge_tags({"Mix\n2", "Vellora", "Acme", "Album", "Active"}, acme, bolt),
            (Tags{"Mix\n2", "Vellora", "Bolt", "Album", "Active"}));
  // Running twice gives the same list.
  EXPECT_EQ(merge_tags(merge_tags({"Mix"}, {}, acme), acme, acme), merge_tags({"Mix"}, {}, acme));
}

TEST(FinderTags, ApplyWritesAttributesAndKeepsTheUsersTags) {
  TempDir dir;
  if (!test::supports_user_xattrs(dir.path())) GTEST_SKIP() << "file system without user extended attributes";
  ProjectMeta meta = album();
  apply_finder_metadata(dir.path(), meta);
  EXPECT_EQ(read_xattr(dir.path(), kTagsAttribute), "Vellora,Acme,Album,On hold");
  EXPECT_EQ(read_xattr(dir.path(), kOwnTagsAttribute), R"(["Vellora","Acme","Album","On hold"])");
  EXPECT_EQ(read_xattr(dir.path(), kCommentAttribute), finder_comment(meta));

  write_xattr(dir.path(), kTagsAttribute, "Mix,Vellora,Acme,Album,On hold");
  meta.client = "Bolt, Jones";
  apply_finder_metadata(dir.path(), meta);
  EXPECT_EQ(read_xattr(dir.path(), kTagsAttribute), "Mix,Vellora,Bolt, Jones,Album,On hold");
  // A tag holding a comma comes back as two names, both still ours on the next run.
  meta.client = "Acme";
  apply_finder_metadata(dir.path(), meta);
  EXPECT_EQ(read_xattr(dir.path(), kTagsAttribute), "Mix,Vellora,Acme,Album,On hold");

  // Applied again unchanged, nothing is written: each write is a change the folder watcher
  // reports (even of the same value), and a pass over a library would have every project folder
  // rescanned.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_ATTRIB), 0);
  apply_finder_metadata(dir.path(), meta);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0);
  meta.client = "Bolt";
  apply_finder_metadata(dir.path(), meta);
  EXPECT_GT(::read(watch, events, sizeof events), 0);
  ::close(watch);

  // A folder that is gone: nothing happens and nothing is thrown.
  apply_finder_metadata(dir / "gone", meta);
}

}  // namespace
}  // namespace vellora
