// The media report of REAPER sessions and gathering their outside media into the project.
#include "core/media/gather.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/journal/undo_batch.h"
#include "core/media/report.h"
#include "support/journal_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A library root holding a song with two versions whose media lies all over the disk.
struct MediaFixture : test::JournalFixture {
  // Members are initialised in the order they stand, so lib must come before the paths and roots
  // built from it. Only lib is a root; tree is not, which leaves room for files outside every
  // root.
  fs::path lib = tree / "Lib";
  fs::path song = lib / "Song";
  fs::path main = song / "Song_v2.rpp";
  fs::path older = song / "Song.rpp";
  fs::path other = lib / "Other" / "Other.rpp";
  std::vector<std::string> roots = {lib.string()};
  MediaUsage usage;
  // The gather records its steps here. A test reads ops() to see whether anything was recorded, or
  // commits the batch and undoes it with the same backups.
  JournalBatch batch = journal_batch_new("Gather media", backups);

  fs::path kick = lib / "Downloads" / "kick.wav";  // outside, unshared, movable
  fs::path pad = lib / "Shared" / "pad one.wav";   // outside, used by Other.rpp
  fs::path snare = lib / "Splice" / "snare.wav";   // outside, in a sample library
  fs::path vox = tree / "Elsewhere" / "vox.wav";   // outside every root
  fs::path gone = lib / "Gone" / "x.wav";          // missing

  // The outside files hold 4 (kick), 3 (pad), 5 (snare) and 4 (vox) bytes, which the report test
  // adds up. The session names gone too, but it is not written, so it counts as missing.
  void make_project() {
    write_file(song / "Media" / "in.wav", "inside");
    write_file(kick, "kick");
    write_file(pad, "pad");
    write_file(snare, "snare");
    write_file(vox, "vox!");
    write_file(main,
               "<REAPER_PROJECT 0.1\r\n"
               "  RECORD_PATH \"\" \"\"\r\n"
               "  <SOURCE WAVE\r\n"
               "    FILE Media/in.wav\r\n"
               "    FILE ../Downloads/kick.wav 1\r\n"
               "    FILE \"" +
                   pad.string() +
                   "\"\r\n"
                   "    FILE " +
                   snare.string() +
                   "\r\n"
                   "    FILE " +
                   vox.string() +
                   "\r\n"
                   "    FILE " +
                   gone.string() +
                   "\r\n"
                   "  >\r\n"
                   ">\r\n");
    // The older version spells the kick another way and ends lines with a bare line feed.
    write_file(older, "<REAPER_PROJECT\n\tFILE " + kick.string() + "\n\tFILE ../Downloads/./kick.wav\n>\n");
    // Usage is filled by hand rather than scanned, so Other.rpp needs no file on disk. Pad has a
    // user besides the gathered sessions, kick has none, and snare and vox have no entry.
    usage.add_user(pad.string(), other.string());
    usage.add_user(pad.string(), main.string());
    usage.add_user(kick.string(), main.string());
  }
};

TEST_F(MediaFixture, ReportClassifiesEveryReferencedFileOnce) {
  make_project();
  // The two sessions name the kick three times in three spellings, yet it must come out as one
  // entry.
  MediaReport report = classify_session_media({main, older}, usage, roots);
  EXPECT_EQ(report.sessions, (std::vector<std::string>{main.string(), older.string()}));
  EXPECT_EQ(report.project_dir, song.string());
  EXPECT_EQ(report.media_dir, "Media");
  struct Expect {
    std::string written;
    bool exists, inside, movable;
    // Sessions being classified don't count as sharers: pad is used by Other.rpp and main, and
    // only Other.rpp is listed.
    std::vector<std::string> shared_with;
  };
  // Entries come in order of full path, so vox under Elsewhere precedes everything under Lib, and
  // written keeps the spelling from main. Movable speaks of the place alone: pad is movable though
  // shared, gone though missing, while snare (sample library) and vox (outside the roots) are not.
  std::vector<Expect> expected = {
      {vox.string(), true, false, false, {}},  {"../Downloads/kick.wav", true, false, true, {}},
      {gone.string(), false, false, true, {}}, {pad.string(), true, false, true, {other.string()}},
      {"Media/in.wav", true, true, true, {}},  {snare.string(), true, false, false, {}},
  };
  // The loop below indexes report.files, so a wrong count must end the test here.
  ASSERT_EQ(report.files.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const MediaFile& file = report.files[i];
    EXPECT_EQ(file.written, expected[i].written);
    EXPECT_EQ(file.exists, expected[i].exists) << file.written;
    EXPECT_EQ(file.inside, expected[i].inside) << file.written;
    EXPECT_EQ(file.movable, expected[i].movable) << file.written;
    EXPECT_EQ(file.shared_with, expected[i].shared_with) << file.written;
  }
  // Resolving joins the written path to the project folder and leaves the ".." in place.
  EXPECT_EQ(report.files[1].resolved, (song / "../Downloads/kick.wav").string());
  EXPECT_EQ(report.files[2].size, 0u);
  // Outside counts kick, pad, snare and vox. The missing file has its own count and adds no bytes.
  // Protected are the two outside files that may not be moved, snare and vox.
  EXPECT_EQ(report.outside, 4u);
  EXPECT_EQ(report.outside_bytes, 4u + 3u + 5u + 4u);
  EXPECT_EQ(report.missing, 1u);
  EXPECT_EQ(report.shared, 1u);
  EXPECT_EQ(report.protected_, 2u);

  // FAIL() returns from the test, so reaching it means the call did not throw.
  try {
    classify_session_media({}, usage, roots);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "No session given");
  }
  try {
    classify_session_media({song / "missing.rpp"}, usage, roots);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading " + (song / "missing.rpp").string());
  }
}

TEST(MediaReport, MediaFolderAndSampleLibraryNames) {
  struct Case {
    const char* text;
    const char* media_dir;
  } cases[] = {
      {"<REAPER_PROJECT\n>\n", "Media"},
      {"  RECORD_PATH \"\" \"\"\n", "Media"},
      {"RECORD_PATH /abs/rec \"\"\n", "Media"},
      {"RECORD_PATH \"Audio Files\" \"\"\r\n", "Audio Files"},
      {"RECORD_PATH ../../Elsewhere \"\"\n", "Media"},
      {"RECORD_PATH Takes/.. \"\"\n", "Media"},
      {"RECORD_PATH D:\\Rec \"\"\n", "Media"},
      {"RECORD_PATH\nRECORD_PATH Recordings\n", "Recordings"},
  };
  // "Media" stands in whenever the path is empty, absolute, on a drive, climbs out, or folds back
  // to the project folder, as "Takes/.." does. A RECORD_PATH line without a value is passed over
  // for the next one.
  for (const auto& c : cases) EXPECT_EQ(rpp_media_dir(c.text), c.media_dir) << c.text;

  for (const char* word : {"splice", "native instruments", "my library", "my samples", "vst3"})
    EXPECT_TRUE(is_sample_library_word(word)) << word;
  // The word must stand apart: "my samples" counts and "mysamples" does not, nor does the singular
  // "sample".
  for (const char* word : {"mysamples", "mylibrary", "downloads", "sample"})
    EXPECT_FALSE(is_sample_library_word(word)) << word;
}

TEST_F(MediaFixture, GatherMovesUnsharedMediaCopiesTheRestAndUndoPutsEverythingBack) {
  make_project();
  // Taken before the gather, so that the undo can be measured against the whole tree.
  auto before = test::tree_contents(tree);
  std::string main_text = read_file(main), older_text = read_file(older);

  GatherCounts counts = gather_rpp_media({main, older}, usage, roots, true, batch);
  // Three copied (pad is shared, snare and vox are not movable), one moved (kick), none reused,
  // two sessions rewritten, and six FILE lines changed: four in main and two in older.
  EXPECT_EQ(counts, (GatherCounts{3, 1, 0, 2, 6, 0}));
  EXPECT_FALSE(fs::exists(kick));
  EXPECT_EQ(read_file(song / "Media" / "kick.wav"), "kick");
  EXPECT_EQ(read_file(pad), "pad");
  EXPECT_EQ(read_file(song / "Media" / "pad one.wav"), "pad");
  EXPECT_EQ(read_file(song / "Media" / "snare.wav"), "snare");
  EXPECT_EQ(read_file(song / "Media" / "vox.wav"), "vox!");
  // Only the paths change. The CRLF ends and the trailing 1 after the kick stay, quotes appear
  // only where the new path has a space, and the missing file keeps its line.
  EXPECT_EQ(read_file(main),
            "<REAPER_PROJECT 0.1\r\n"
            "  RECORD_PATH \"\" \"\"\r\n"
            "  <SOURCE WAVE\r\n"
            "    FILE Media/in.wav\r\n"
            "    FILE Media/kick.wav 1\r\n"
            "    FILE \"Media/pad one.wav\"\r\n"
            "    FILE Media/snare.wav\r\n"
            "    FILE Media/vox.wav\r\n"
            "    FILE " +
                gone.string() +
                "\r\n"
                "  >\r\n"
                ">\r\n");
  // Both spellings of the kick lead to the one moved file, and the bare line feeds stay.
  EXPECT_EQ(read_file(older), "<REAPER_PROJECT\n\tFILE Media/kick.wav\n\tFILE Media/kick.wav\n>\n");

  // Gathered media now lies inside: nothing is left to gather.
  EXPECT_EQ(classify_session_media({main, older}, usage, roots).outside, 0u);

  // Committing consumes the batch and gives the id that the undo needs.
  auto id = journal_batch_commit(std::move(batch), db);
  ASSERT_TRUE(id);
  undo_journal_batch(db, *id, backups);
  EXPECT_EQ(test::tree_contents(tree), before);
  EXPECT_EQ(read_file(main), main_text);
  EXPECT_EQ(read_file(older), older_text);
}

TEST_F(MediaFixture, MovedFilesOfOneNameShareItOnlyWhenTheirContentIsTheSame) {
  fs::path a = lib / "A", b = lib / "B";
  for (const auto& folder : {a, b}) {
    write_file(folder / "twin.wav", "twin");
    // The two kicks have the same length, six bytes, so their size can't tell them apart; only the
    // content can.
    write_file(folder / "kick.wav", "kick " + folder.filename().string());
  }
  std::string text;
  for (const char* name : {"A/twin.wav", "B/twin.wav", "A/kick.wav", "B/kick.wav"}) {
    text += "FILE \"" + (lib / name).string() + "\"\n";
    // With main as the sole user, sharing gives no reason to copy, and these files lie below the
    // root, so they may be moved.
    usage.add_user((lib / name).string(), main.string());
  }
  write_file(main, text);
  auto before = test::tree_contents(tree);

  GatherCounts counts = gather_rpp_media({main}, usage, roots, true, batch);
  // Three moves (A/twin, A/kick, B/kick) and one reuse: B/twin equals the Media/twin.wav just put
  // there, so its line points at that file.
  EXPECT_EQ(counts, (GatherCounts{0, 3, 1, 1, 4, 0}));
  EXPECT_EQ(read_file(main),
            "FILE Media/twin.wav\nFILE Media/twin.wav\nFILE Media/kick.wav\nFILE \"Media/kick (2).wav\"\n");
  EXPECT_EQ(read_file(song / "Media" / "kick (2).wav"), "kick B");
  // A reused twin is left where it was; only its FILE line changes.
  EXPECT_TRUE(fs::exists(b / "twin.wav"));

  auto id = journal_batch_commit(std::move(batch), db);
  ASSERT_TRUE(id);
  undo_journal_batch(db, *id, backups);
  EXPECT_EQ(test::tree_contents(tree), before);
}

TEST_F(MediaFixture, CopyModeNeverMovesAndANameClashGetsANumber) {
  // Files already in the media folder: kick.wav clashes with different content, same.wav matches
  // what will be gathered.
  write_file(song / "Media" / "kick.wav", "another kick");
  write_file(song / "Media" / "same.wav", "same");
  fs::path a = tree / "A", b = tree / "B";
  write_file(a / "kick.wav", "kick A");
  write_file(b / "kick.wav", "kick B");
  write_file(a / "twin.wav", "twin");
  write_file(b / "twin.wav", "twin");
  write_file(a / "same.wav", "same");
  // Two names that differ only in case need a file system that keeps them apart.
  write_file(a / "Case.wav", "upper");
  write_file(a / "case.wav", "lower");
  write_file(a / "kick", "bare");
  write_file(b / "kick", "bare B");
  write_file(a / ".hidden", "h");
  write_file(song / "Media" / ".hidden", "other h");
  std::string text;
  // The order decides the numbers: A's kick meets the existing one and becomes "kick (2).wav",
  // then B's becomes "kick (3).wav".
  for (const char* name : {"A/kick.wav", "B/kick.wav", "A/twin.wav", "B/twin.wav", "A/same.wav", "A/Case.wav",
                           "A/case.wav", "A/kick", "B/kick", "A/.hidden"})
    text += "FILE \"" + (tree / name).string() + "\"\n";
  write_file(main, text);

  GatherCounts counts = gather_rpp_media({main}, usage, roots, false, batch);
  // Ten lines change, but only eight files are copied: B/twin.wav reuses A's copy and same.wav
  // reuses the one already in Media.
  EXPECT_EQ(counts, (GatherCounts{8, 0, 2, 1, 10, 0}));
  // The number goes before the last dot, or at the end when there is none. A name that starts with
  // its only dot therefore becomes " (2).hidden".
  EXPECT_EQ(read_file(main),
            "FILE \"Media/kick (2).wav\"\n"
            "FILE \"Media/kick (3).wav\"\n"
            "FILE Media/twin.wav\n"
            "FILE Media/twin.wav\n"
            "FILE Media/same.wav\n"
            "FILE Media/Case.wav\n"
            "FILE Media/case.wav\n"
            "FILE Media/kick\n"
            "FILE \"Media/kick (2)\"\n"
            "FILE \"Media/ (2).hidden\"\n");
  EXPECT_EQ(read_file(song / "Media" / "kick.wav"), "another kick");
  EXPECT_EQ(read_file(song / "Media" / "Case.wav"), "upper");
  EXPECT_EQ(read_file(song / "Media" / "case.wav"), "lower");
  EXPECT_TRUE(fs::exists(a / "kick.wav"));
}

TEST_F(MediaFixture, GatherRefusalsChangeNothing) {
  // A carriage return inside a quoted FILE value survives reading; written into the new line it
  // would split it. The gather refuses before anything is copied.
  write_file(tree / "A" / "ok.wav", "x");
  // The good file is named first in the session, so an empty Media folder afterwards shows that
  // names are checked before the first copy.
  write_file(tree / "A" / "car\rriage.wav", "x");
  write_file(main, "FILE " + (tree / "A" / "ok.wav").string() + "\nFILE \"" + (tree / "A").string() +
                       "/car\rriage.wav\"\n");
  try {
    gather_rpp_media({main}, usage, roots, false, batch);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("has a line break in its name"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(batch.ops().empty());
  EXPECT_FALSE(fs::exists(song / "Media"));

  try {
    gather_rpp_media({song / "Gone.rpp"}, usage, roots, false, batch);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), (song / "Gone.rpp").string() + " can't be read, so nothing was gathered");
    EXPECT_EQ(e.chain().size(), 2u);
  }
  EXPECT_TRUE(batch.ops().empty());

  // A RECORD_PATH that climbs out of the project gathers into "Media" inside it.
  write_file(main, "RECORD_PATH ../../Out \"\"\nFILE " + (tree / "A" / "ok.wav").string() + "\n");
  // The same batch can serve here because the refusals above recorded nothing. From Lib/Song the
  // written path would lead to tree/Out.
  EXPECT_EQ(gather_rpp_media({main}, usage, roots, false, batch).copied, 1u);
  EXPECT_TRUE(fs::exists(song / "Media" / "ok.wav"));
  EXPECT_FALSE(fs::exists(tree / "Out"));
}

TEST_F(MediaFixture, LinksNeitherTakeMediaOutNorMakeOutsideFilesMovable) {
  // A folder below the root that is a link to a place outside every root: the file is copied,
  // never moved away from where it really lies.
  write_file(tree / "Private" / "hat.wav", "hat");
  // Without make_project nothing has created lib yet, and the link needs its parent folder.
  fs::create_directories(lib);
  fs::create_directory_symlink(tree / "Private", lib / "Linked");
  write_file(main, "FILE ../Linked/hat.wav\n");
  MediaReport report = classify_session_media({main}, usage, roots);
  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_FALSE(report.files[0].movable);
  // Moving is allowed here, so the copy comes from where the file really lies, not from the mode.
  GatherCounts counts = gather_rpp_media({main}, usage, roots, true, batch);
  EXPECT_EQ(counts.moved, 0u);
  EXPECT_EQ(counts.copied, 1u);
  EXPECT_EQ(read_file(tree / "Private" / "hat.wav"), "hat");
  EXPECT_EQ(read_file(song / "Media" / "hat.wav"), "hat");

  // A media folder that became a link is refused by name before anything happens.
  JournalBatch second = journal_batch_new("Gather media", backups);
  // The first gather created this folder, and a link can't be made over an existing name.
  fs::remove_all(song / "Media");
  fs::create_directories(tree / "Out");
  fs::create_directory_symlink(tree / "Out", song / "Media");
  // This kick could be moved, so the refusal has to come before it leaves Downloads.
  write_file(kick, "kick");
  write_file(main, "FILE " + kick.string() + "\n");
  try {
    gather_rpp_media({main}, usage, roots, true, second);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), (song / "Media").string() + " is a link, not a folder");
  }
  EXPECT_TRUE(second.ops().empty());
  EXPECT_TRUE(fs::is_empty(tree / "Out"));
  EXPECT_EQ(read_file(kick), "kick");
}

TEST(MediaGather, SameFileContent) {
  test::TempDir dir;
  write_file(dir / "e1", "");
  write_file(dir / "e2", "");
  // The files a and b have equal size and differ only in the last byte, so the comparison must
  // read to the end.
  write_file(dir / "a", std::string(70000, 'x') + "a");
  write_file(dir / "b", std::string(70000, 'x') + "b");
  write_file(dir / "c", std::string(70000, 'x') + "a");
  EXPECT_TRUE(same_file_content(dir / "e1", dir / "e2"));
  EXPECT_TRUE(same_file_content(dir / "a", dir / "c"));
  EXPECT_FALSE(same_file_content(dir / "a", dir / "b"));
  // A file that can't be opened gives false rather than an exception, and a folder does not match
  // even itself.
  EXPECT_FALSE(same_file_content(dir / "a", dir / "missing"));
  EXPECT_FALSE(same_file_content(dir.path(), dir.path()));
}

}  // namespace
}  // namespace vellora
