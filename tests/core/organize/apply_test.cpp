// Applying organise decisions to generated libraries: each action's result on disk, refusals,
// the per-decision roll-back, and undo of the whole run restoring the tree byte for byte.
#include "core/organize/apply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "core/base/path_key.h"
#include "core/catalog/roots_table.h"
#include "core/catalog/sessions.h"
#include "core/journal/undo_batch.h"
#include "core/library/scan.h"
#include "core/media/media_index.h"
#include "core/organize/movability.h"
#include "core/organize/plan.h"
#include "core/records/finder_tags.h"
#include "core/records/folder_meta.h"
#include "platform/xattr.h"
#include "support/journal_fixture.h"
#include "support/library_fixture.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

// Generates small music libraries, applies organise decisions to them and compares files, project
// records, messages and counts with what is expected. A test writes files, scans them into the
// catalogue, picks candidates from the plan and then runs decisions that refer to those candidates
// by id. The context is shared by all runs of a test, and some tests change it between runs to
// provoke a refusal. Where undo is tested, a snapshot taken before the run is compared with the
// tree after it. The last tests call the movability check, the batch label and the decision reader
// directly.
constexpr const char* kRpp = "<REAPER_PROJECT 0.1\n  <TRACK\n  >\n>\n";

// Sessions start out under music and new projects are made under library. Both lie in tree, so one
// snapshot of tree covers the source and the target of a move.
struct ApplyFixture : JournalFixture {
  fs::path music = tree / "Music";
  fs::path library = tree / "Library";
  OrganizeApplyContext context;

  ApplyFixture() {
    fs::create_directories(music);
    fs::create_directories(library);
    insert_root(db, music.string(), "index");
    insert_root(db, library.string(), "library");
    // The context holds a pointer to the fixture's own database, so it must not be used after the
    // fixture is gone.
    context.db = &db;
    context.library = library;
    context.templates = load_templates(dir / "templates");
  }

  // Call this after writing files and before find(), since the plan is asked for with nothing but
  // the database. The library is scanned too, so that both roots are catalogued.
  void scan() {
    scan_root(db, music, 100);
    scan_root(db, library, 100);
  }

  // Plans afresh on every call. Decisions carry just an id, so a candidate found earlier must get
  // the same id in the plan that run() makes.
  std::vector<OrganizeCandidate> candidates() { return organize_plan(db, std::nullopt, {}); }

  // The candidate whose folder ends in `folder_name` (and, for a loose one, named `name`).
  OrganizeCandidate find(const std::string& folder_name, const std::string& name = "") {
    // Loose songs have the folder they sit in as their path, so several candidates can end in
    // "Mixed" and the name tells them apart. Without a name the first match in plan order wins.
    for (auto& c : candidates()) {
      if (fs::path(c.path).filename() == folder_name && (name.empty() || c.name == name)) return c;
    }
    // This marks the test as failed but doesn't stop it; the caller goes on with an empty
    // candidate.
    ADD_FAILURE() << "no candidate " << folder_name << " " << name;
    return {};
  }

  // The template is left unset here. A test that wants to name one builds the Decision itself.
  static Decision decide(const OrganizeCandidate& c, OrganizeAction action, std::string name = "",
                         std::string client = "") {
    return Decision{c.id, action, std::move(name), std::move(client), std::nullopt};
  }

  // The candidates are planned again at this moment, not taken from the earlier find(). A test
  // that needs an outdated plan has to call organize_apply_run() directly.
  ApplyRunResult run(const std::vector<Decision>& decisions) {
    return organize_apply_run(context, backups, candidates(), decisions);
  }
};

TEST_F(ApplyFixture, EveryActionAppliesAndTheRunUndoesByteForByte) {
  // An Ableton project folder that may move, a Cubase folder adopted in place, a Cubase song in
  // three versions copied, Logic bundles moved and copied, and songs left and ignored.
  write_file(music / "Sets" / "Blue Hour" / "Blue Hour.als", "als");
  write_file(music / "Sets" / "Blue Hour" / "Samples" / "kick.wav", "RIFF");
  fs::create_directories(music / "Sets" / "Blue Hour" / "Ableton Project Info");
  write_file(music / "Takes" / "Sketchbook" / "Sketch.cpr", "cpr");
  // The three Alpha files form one candidate named "Alpha", while Zulu and Yak in the same folder
  // are candidates of their own.
  write_file(music / "Mixed" / "Alpha.cpr", "a1");
  write_file(music / "Mixed" / "Alpha_v2.cpr", "a2");
  write_file(music / "Mixed" / "Alpha_v3.cpr", "a3");
  write_file(music / "Mixed" / "Zulu.cpr", "z");
  write_file(music / "Mixed" / "Yak.cpr", "y");
  // A Logic bundle is a folder on disk, yet it is planned and moved as one session.
  write_file(music / "Mixed" / "Hook.logicx" / "Alternatives" / "000" / "ProjectData", "hook");
  write_file(music / "Mixed" / "Verse.logicx" / "Alternatives" / "000" / "ProjectData", "verse");
  scan();
  // Taken after the last write and before the run, so any difference after the undo comes from the
  // run or its undo.
  auto before = tree_contents(tree);

  auto blue = find("Blue Hour");
  auto sketch = find("Sketchbook");
  auto alpha = find("Mixed", "Alpha");
  auto hook = find("Mixed", "Hook");
  auto verse = find("Mixed", "Verse");
  auto zulu = find("Mixed", "Zulu");
  auto yak = find("Mixed", "Yak");
  ASSERT_EQ(hook.recommended, OrganizeAction::move);

  // The name of two spaces counts as no name: the project is still called "Blue Hour". Outcomes
  // come back in the order of these decisions, which the checks by index below rely on.
  auto result = run({decide(blue, OrganizeAction::move, "  ", "Acme"), decide(sketch, OrganizeAction::adopt),
                     decide(alpha, OrganizeAction::copy, "Alpha Song"), decide(hook, OrganizeAction::move),
                     decide(verse, OrganizeAction::copy), decide(zulu, OrganizeAction::leave),
                     decide(yak, OrganizeAction::ignore)});
  ASSERT_EQ(result.outcomes.size(), 7u);
  std::vector<std::string> messages;
  // Folding the ok flag into the text lets one comparison cover status, wording and order, and a
  // mismatch prints the whole list.
  for (const auto& o : result.outcomes) messages.push_back((o.ok ? "ok: " : "failed: ") + o.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"ok: Moved into Blue Hour", "ok: Now a project, in place",
                                                "ok: Copied into a new project; the original is untouched",
                                                "ok: Moved into the library",
                                                "ok: Copied into a new project; the original is untouched",
                                                "ok: Left as it is", "ok: Hidden from suggestions"}));
  ASSERT_TRUE(result.batch_id);
  // Four projects are made in the library (Blue Hour, Alpha Song, Hook, Verse) and Sketchbook
  // becomes one in place, which makes five. Leaving and ignoring add nothing.
  EXPECT_EQ(result.projects_created, 5u);
  // Three files change place: the .als and kick.wav of Blue Hour, and Hook's ProjectData. The
  // expected two shows that this total is not a plain count of files.
  EXPECT_EQ(result.files_moved, 2u);
  EXPECT_EQ(result.files_copied, 2u);  // Alpha_v3 and Verse's one file; records don't count

  // The moved folder is the first unit of a project in the client's folder.
  fs::path blue_project = library / "Acme" / "Blue Hour";
  EXPECT_EQ(result.outcomes[0].project_path, blue_project.string());
  EXPECT_TRUE(fs::exists(blue_project / "Sessions" / "01 Blue Hour" / "Samples" / "kick.wav"));
  EXPECT_TRUE(fs::is_directory(blue_project / "Deliverables"));
  ProjectMeta blue_meta = read_project_meta(blue_project);
  EXPECT_EQ(blue_meta.client, "Acme");
  EXPECT_EQ(blue_meta.template_id, "music-single");
  ASSERT_EQ(blue_meta.units.size(), 1u);
  EXPECT_EQ(blue_meta.units[0].stage, "Writing");
  EXPECT_FALSE(fs::exists(music / "Sets" / "Blue Hour"));

  // An adopted project keeps its sessions where they lay, so its record names no sessions folder
  // and lists no units.
  ProjectMeta adopted = read_project_meta(music / "Takes" / "Sketchbook");
  EXPECT_EQ(adopted.layout, "adopted");
  EXPECT_EQ(adopted.sessions_folder, "");
  EXPECT_TRUE(adopted.units.empty());

  fs::path alpha_project = library / "Unsorted" / "Alpha Song";
  EXPECT_EQ(read_file(alpha_project / "Sessions" / "01 Alpha Song" / "Alpha_v3.cpr"), "a3");
  // A copy takes the newest version alone: Alpha_v3 goes along, the older Alpha stays behind. An
  // extract, tested further down, takes all versions.
  EXPECT_FALSE(fs::exists(alpha_project / "Sessions" / "01 Alpha Song" / "Alpha.cpr"));
  EXPECT_TRUE(read_project_meta(alpha_project)
                  .notes.starts_with("Copied from " + (music / "Mixed" / "Alpha_v3.cpr").string() + " on "));
  EXPECT_TRUE(fs::exists(music / "Mixed" / "Alpha_v3.cpr"));
  EXPECT_TRUE(
      fs::exists(library / "Unsorted" / "Hook" / "Sessions" / "01 Hook" / "Hook.logicx" / "Alternatives"));
  EXPECT_EQ(read_file(library / "Unsorted" / "Verse" / "Sessions" / "01 Verse" / "Verse.logicx" /
                      "Alternatives" / "000" / "ProjectData"),
            "verse");

  auto ignored = db.prepare("SELECT path, reason FROM ignored");
  ASSERT_TRUE(ignored.step());
  // A loose song shares its folder with others, so it is ignored under a combined key: the folder,
  // "::" and the song's name in lower case, here "Yak" as "yak".
  EXPECT_EQ(ignored.column_text(0), (music / "Mixed").string() + "::yak");
  EXPECT_EQ(ignored.column_text(1), "user");

  // Undo takes everything back, the copied bundle included.
  undo_journal_batch(db, *result.batch_id, backups);
  EXPECT_EQ(tree_contents(tree), before);
}

// Undo takes back the labels the run gave folders that are no projects any more: a folder with
// none has none again, one with the user's tag and comment gets them back, and a tag the user
// added since stays.
TEST_F(ApplyFixture, UndoTakesBackTheLabelsTheRunWrote) {
  // The labels are extended attributes of the folder, so without support for them there is nothing
  // to write or compare.
  if (!supports_user_xattrs(tree)) GTEST_SKIP() << "file system without user extended attributes";
  const struct {
    std::string folder;
    FolderLabels before;
    std::optional<std::string> tag_added_since;
    FolderLabels after_undo;
  } cases[] = {
      {"Plain", {}, std::nullopt, {}},
      {"Tagged", {"Mix", "my notes", std::nullopt}, std::nullopt, {"Mix", "my notes", std::nullopt}},
      {"Retagged", {}, "Favourite", {"Favourite", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    write_file(music / c.folder / (c.folder + ".cpr"), "cpr");
    // An attribute is written just where the case has one, because the comparison at the end tells
    // a missing label from an empty one.
    if (c.before.tags) write_xattr(music / c.folder, kTagsAttribute, *c.before.tags);
    if (c.before.comment) write_xattr(music / c.folder, kCommentAttribute, *c.before.comment);
  }
  scan();
  std::vector<Decision> decisions;
  for (const auto& c : cases)
    decisions.push_back(decide(find(c.folder), OrganizeAction::adopt, "Single", "Nova Lane"));
  auto result = run(decisions);
  ASSERT_TRUE(result.batch_id);
  for (const auto& c : cases) {
    FolderLabels labelled = read_folder_labels(music / c.folder);
    // The run appends its tags to the user's: "Tagged" goes from "Mix" to "Mix,Vellora,Nova
    // Lane,Single,Active", and "Plain" gets the last four alone.
    EXPECT_EQ(labelled.tags, (c.before.tags ? *c.before.tags + "," : "") + "Vellora,Nova Lane,Single,Active");
    ASSERT_TRUE(labelled.comment);
    EXPECT_TRUE(labelled.comment->ends_with(" · Vellora project")) << *labelled.comment;
    // From here on the tags differ from what the run wrote. Undo can't just put the old value
    // back, or "Favourite" would be lost; it has to take out the run's four tags and keep the
    // rest.
    if (c.tag_added_since)
      write_xattr(music / c.folder, kTagsAttribute, *labelled.tags + "," + *c.tag_added_since);
  }

  undo_journal_batch(db, *result.batch_id, backups);
  for (const auto& c : cases) {
    // With its record gone the folder is no project any more, which is the condition for taking
    // the labels back.
    EXPECT_FALSE(fs::exists(music / c.folder / ".vellora")) << c.folder;
    EXPECT_EQ(read_folder_labels(music / c.folder), c.after_undo) << c.folder;
  }
}

// A REAPER project naming its media on FILE lines, as REAPER writes them.
std::string rpp_with_media(const std::vector<std::string>& files) {
  // The paths are written in quotes, and missing_media() depends on that when it searches the
  // text.
  std::string text =
      "<REAPER_PROJECT 0.1 \"7.0/linux-x86_64\" 1700000000\n  RIPPLE 0\n  <TRACK\n    NAME Drums\n";
  for (const auto& file : files) {
    text +=
        "    <ITEM\n      POSITION 0\n      <SOURCE WAVE\n        FILE \"" + file + "\" 1\n      >\n    >\n";
  }
  return text + "  >\n>\n";
}

// Every FILE path of every REAPER project under `root` that names no file on disk.
std::vector<std::string> missing_media(const fs::path& root) {
  std::vector<std::string> missing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".rpp") continue;
    std::string text = read_file(entry.path());
    size_t at = 0;
    // Matches the quoted form alone. Adding 6 steps over FILE, the space and the opening quote, so
    // the path runs from there to the next quote.
    while ((at = text.find("FILE \"", at)) != std::string::npos) {
      at += 6;
      std::string path = text.substr(at, text.find('"', at) - at);
      // A relative path counts from the folder of the project that names it, so a project moved
      // without its media shows up here.
      fs::path resolved = fs::path(path).is_absolute() ? fs::path(path) : entry.path().parent_path() / path;
      if (!fs::exists(resolved)) missing.push_back(entry.path().string() + ": " + path);
    }
  }
  return missing;
}

TEST_F(ApplyFixture, MessyLibraryOrganisesWithoutMissingMediaAndUndoesExactly) {
  fs::path ideas = music / "Ideas";
  fs::path shared = music / "Shared" / "pad.wav";
  write_file(shared, "pad");
  write_file(ideas / "Media" / "kick.wav", "kick");
  write_file(ideas / "Media" / "hook.wav", "hook");
  write_file(ideas / "Beat.rpp", rpp_with_media({"Media/kick.wav", shared.string()}));
  // The second path is a detour to the same kick.wav. With the one in Beat.rpp the song names that
  // file three times, but it must be gathered once.
  write_file(ideas / "Beat_v2.rpp", rpp_with_media({"Media/kick.wav", "Media/../Media/kick.wav"}));
  write_file(ideas / "Hook.rpp", rpp_with_media({"Media/hook.wav", "Media/kick.wav"}));
  write_file(music / "Live" / "Blue Hour" / "Blue Hour.als", "als");
  fs::create_directories(music / "Live" / "Blue Hour" / "Ableton Project Info");
  write_file(music / "FL" / "Trap.flp", "flp");
  write_file(music / "FL" / "Drill.flp", "flp");
  fs::path track = music / "Nested" / "Album" / "Track1";
  write_file(track / "Audio" / "t1.wav", "t1");
  write_file(track / "Audio" / "t2.wav", "t2");
  // One path is relative and survives a folder move unchanged; the other is absolute into the
  // project's own folder and has to be rewritten.
  write_file(track / "Track1.rpp", rpp_with_media({"Audio/t1.wav", (track / "Audio" / "t2.wav").string()}));
  scan();
  // Nothing is missing at the start, so a missing file found after the run is the run's doing.
  ASSERT_TRUE(missing_media(tree).empty());
  MediaIndex index;
  // Reads the session paths from the catalogue, so it has to follow scan(). The list of users
  // derived from it on the next line tells which media other sessions share.
  context.media_usage = scan_session_media(index, catalogued_session_paths(db));
  context.media_users = sorted_media_users(context.media_usage);
  auto before = tree_contents(tree);

  auto beat = find("Ideas", "Beat");
  // Beat and Beat_v2 are versions of one song, and the extract has to take both along.
  ASSERT_EQ(beat.sessions.size(), 2u);
  auto result =
      run({decide(beat, OrganizeAction::extract), decide(find("Ideas", "Hook"), OrganizeAction::copy),
           decide(find("Blue Hour"), OrganizeAction::move), decide(find("FL", "Trap"), OrganizeAction::copy),
           decide(find("Track1"), OrganizeAction::move, "", "Band")});
  for (const auto& outcome : result.outcomes) EXPECT_TRUE(outcome.ok) << outcome.message;
  // The kick is Hook's too, so it is copied; the pad only Beat's, so it moves.
  EXPECT_EQ(result.outcomes[0].message, "Own project now; media gathered (1 moved, 1 copied)");
  // The pad lay outside the song's folder, under Shared, and was still moved: what counts is who
  // uses a file, not where it lies.
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_EQ(result.projects_created, 5u);

  fs::path beat_unit = library / "Unsorted" / "Beat" / "Sessions" / "01 Beat";
  EXPECT_TRUE(fs::exists(beat_unit / "Beat.rpp"));
  EXPECT_TRUE(fs::exists(beat_unit / "Beat_v2.rpp"));
  EXPECT_FALSE(fs::exists(ideas / "Beat.rpp"));
  // The moved folder's absolute path into itself now points inside it, relative to the session.
  fs::path moved_track = library / "Band" / "Track1" / "Sessions" / "01 Track1" / "Track1.rpp";
  // The rewritten path has no spaces and is written without quotes, so missing_media() doesn't see
  // it and the line is compared here. The 1 after the path must be kept.
  EXPECT_NE(read_file(moved_track).find("FILE Audio/t2.wav 1\n"), std::string::npos)
      << read_file(moved_track);
  // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
  // the paths.
  EXPECT_EQ(missing_media(tree), std::vector<std::string>{});

  undo_journal_batch(db, *result.batch_id, backups);
  EXPECT_EQ(tree_contents(tree), before);
}

// Giving a loose song its own project moves its media out of the folder it sat in; the folders
// that leaves empty go too (not the song's old folder itself), and come back with an undo.
TEST_F(ApplyFixture, ExtractRemovesTheFoldersItEmptied) {
  fs::path loose = music / "Loose";
  // Takes lies inside Night Audio, so the outer folder becomes empty only once the inner one has
  // been removed.
  write_file(loose / "Night Audio" / "Takes" / "vox.wav", "vox");
  write_file(loose / "Night Audio" / "bass.wav", "bass");
  write_file(loose / "Kept" / "pad.wav", "pad");
  write_file(loose / "Night.rpp", rpp_with_media({"Night Audio/Takes/vox.wav", "Night Audio/bass.wav"}));
  // Other.rpp isn't part of the run, so its media and the folder holding it must stay.
  write_file(loose / "Other.rpp", rpp_with_media({"Kept/pad.wav"}));
  scan();
  MediaIndex index;
  context.media_usage = scan_session_media(index, catalogued_session_paths(db));
  context.media_users = sorted_media_users(context.media_usage);
  auto before = tree_contents(tree);

  auto result = run({decide(find("Loose", "Night"), OrganizeAction::extract)});
  ASSERT_TRUE(result.outcomes[0].ok) << result.outcomes[0].message;
  EXPECT_EQ(result.outcomes[0].message, "Own project now; media gathered (2 moved, 0 copied)");
  EXPECT_FALSE(fs::exists(loose / "Night Audio"));
  EXPECT_TRUE(fs::exists(loose / "Kept" / "pad.wav"));
  EXPECT_TRUE(fs::exists(loose / "Other.rpp"));
  EXPECT_EQ(missing_media(tree), std::vector<std::string>{});

  undo_journal_batch(db, *result.batch_id, backups);
  EXPECT_EQ(tree_contents(tree), before);
}

TEST_F(ApplyFixture, RefusalsComeBeforeAnyChange) {
  write_file(music / "Sets" / "Blue Hour" / "Blue Hour.als", "als");
  fs::create_directories(music / "Sets" / "Blue Hour" / "Ableton Project Info");
  write_file(music / "Mixed" / "Hook.logicx" / "ProjectData", "hook");
  write_file(music / "Mixed" / "Yak.cpr", "y");
  scan();
  auto before = tree_contents(tree);
  auto blue = find("Blue Hour");
  auto hook = find("Mixed", "Hook");
  auto yak = find("Mixed", "Yak");

  // An action the candidate doesn't offer, even one another candidate offers.
  context.open_sessions = {(music / "Sets" / "Blue Hour" / "Blue Hour.als").string()};
  // For a DAW listed here it isn't known which session is open, so Hook is refused although no
  // path of it is in open_sessions.
  context.unknown_daws = {"logic"};
  // Blue Hour appears twice on purpose: its refused move must not keep the later adoption in the
  // same run from working.
  auto result = run({decide(yak, OrganizeAction::move), decide(blue, OrganizeAction::move),
                     decide(hook, OrganizeAction::move),
                     Decision{"0000000000000000", OrganizeAction::leave, "", "", {}},
                     Decision{blue.id, OrganizeAction::adopt, "", "", "no-such-template"}});
  std::vector<std::string> messages;
  for (const auto& o : result.outcomes) messages.push_back(o.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "That action isn't available for this item. Nothing was changed for this item.",
                          "Blue Hour.als is open in your DAW. Close it first, then try again. Nothing was "
                          "changed for this item.",
                          "Logic Pro is open, and Vellora can't tell which session it has open. Quit Logic "
                          "Pro, then try again. "
                          "Nothing was changed for this item.",
                          "No longer found; rescan and try again", "Now a project, in place"}));
  // Adopting skips the open check; its template fell back to the first of the list.
  EXPECT_EQ(read_project_meta(music / "Sets" / "Blue Hour").template_id, context.templates.front().id);

  // The open-session blocks are lifted along with the library, so that the missing library is what
  // stops Hook's copy.
  context.library.reset();
  context.open_sessions.clear();
  context.unknown_daws.clear();
  EXPECT_EQ(run({decide(hook, OrganizeAction::copy)}).outcomes[0].message,
            "Choose a library folder first. Nothing was changed for this item.");
  // Even a leave, which creates no project, is refused when there are no templates.
  context.templates.clear();
  EXPECT_EQ(run({decide(yak, OrganizeAction::leave)}).outcomes[0].message,
            "No templates. Nothing was changed for this item.");
}

TEST_F(ApplyFixture, FailedDecisionIsTakenBackAndTheRunGoesOn) {
  write_file(music / "Mixed" / "Zulu.cpr", "z");
  write_file(music / "Mixed" / "Yak.cpr", "y");
  scan();
  auto zulu = find("Mixed", "Zulu");
  auto yak = find("Mixed", "Yak");
  // The session vanished after the plan: the copy fails after the project folder was made.
  fs::remove(music / "Mixed" / "Zulu.cpr");
  // Uses the candidates found before the file vanished; run() would make a new plan instead.
  auto result = organize_apply_run(context, backups, {zulu, yak},
                                   {decide(zulu, OrganizeAction::copy), decide(yak, OrganizeAction::copy)});
  ASSERT_EQ(result.outcomes.size(), 2u);
  EXPECT_FALSE(result.outcomes[0].ok);
  // The start of the message depends on the underlying error, so just the fixed ending is
  // compared.
  EXPECT_TRUE(result.outcomes[0].message.ends_with(". Nothing was changed for this item."))
      << result.outcomes[0].message;
  EXPECT_FALSE(fs::exists(library / "Unsorted" / "Zulu"));
  EXPECT_TRUE(result.outcomes[1].ok);
  EXPECT_TRUE(fs::exists(library / "Unsorted" / "Yak" / "Sessions" / "01 Yak" / "Yak.cpr"));
  // Zulu's project folder existed for a moment, but a decision that was taken back doesn't count.
  EXPECT_EQ(result.projects_created, 1u);
}

// A move into the library from another drive, for a project folder and for loose sessions,
// against each way the drives can refuse: the source's Trash refuses the original (a RAM disk),
// the library's disk is full, the library is read-only. Each item fails as a whole: nothing
// half-made stays in the library, the originals are as they were, and the answer says so; an
// undo of the run, where there is one, does what it says.
TEST_F(ApplyFixture, MovesAcrossDrivesThatRefuseLeaveNothingHalfMade) {
  enum class Way { trash_refuses, full_disk, read_only };
  const struct {
    const char* name;
    Way way;
  } ways[] = {{"the Trash refuses", Way::trash_refuses},
              {"the library's disk is full", Way::full_disk},
              {"the library is read-only", Way::read_only}};
  // Three ways times two kinds of item make six cases. They share one fixture, so each case has to
  // clear away its files and session rows at the end.
  for (const auto& w : ways) {
    for (bool folder : {true, false}) {
      SCOPED_TRACE(std::string(w.name) + (folder ? ", a project folder" : ", loose sessions"));
      OtherVolume other;
      std::unique_ptr<SmallDisk> disk;
      fs::path source_root = music;
      if (w.way == Way::trash_refuses) {
        // A skip returns from the whole test, so the cases still to come are skipped as well.
        if (other.path.empty()) GTEST_SKIP() << "no /dev/shm";
        source_root = other.path;
        insert_root(db, source_root.string(), "index");
      } else {
        // Mounted over the library, which puts it on another file system than music. Its 256 KiB
        // are half the size of the 512 KiB audio file, so the move can't fit even without the
        // filler.
        disk = std::make_unique<SmallDisk>(library, 256 << 10);
        if (!disk->ok()) GTEST_SKIP() << "mounting a small file system needs root";
        if (w.way == Way::full_disk) {
          std::ofstream filler(library / "filler", std::ios::binary);
          std::string block(4096, 'x');
          // Writes blocks of 4 KiB until the stream fails, which is the sign that the disk is
          // full.
          while (filler.write(block.data(), block.size())) {
          }
        } else {
          // The remount has to follow the mount above, as it changes the flags of a file system
          // that is already there.
          ASSERT_EQ(::mount(nullptr, library.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
      }
      // Big enough not to fit in what is left of the full disk.
      const std::string audio(512 << 10, 'a');
      write_file(source_root / "Sets" / "Blue Hour" / "Blue Hour.als", "als");
      write_file(source_root / "Sets" / "Blue Hour" / "Samples" / "kick.wav", audio);
      fs::create_directories(source_root / "Sets" / "Blue Hour" / "Ableton Project Info");
      write_file(source_root / "Mixed" / "Hook.logicx" / "Alternatives" / "000" / "ProjectData", audio);
      write_file(source_root / "Mixed" / "Yak.cpr", "y");
      scan_root(db, source_root, 100);
      scan_root(db, library, 100);
      auto source_before = tree_contents(source_root);
      // Taken after the disk was filled, so the filler file is part of what must be unchanged.
      auto library_before = tree_contents(library);
      OrganizeCandidate c = folder ? find("Blue Hour") : find("Mixed", "Hook");

      auto result = run({decide(c, OrganizeAction::move, "", "Acme")});
      ASSERT_EQ(result.outcomes.size(), 1u);
      const std::string& message = result.outcomes[0].message;
      EXPECT_FALSE(result.outcomes[0].ok) << message;
      // A plain refusal of the action would also leave both trees as they were. This makes sure
      // that the move was really tried.
      EXPECT_EQ(message.find("isn't available"), std::string::npos) << message;
      EXPECT_TRUE(message.ends_with(". Nothing was changed for this item.")) << message;
      if (w.way == Way::trash_refuses) {
        // The reason in the brackets comes from the system, so the text before and after it is
        // checked separately.
        EXPECT_NE(message.find(", but the original couldn't be moved to the Trash ("), std::string::npos)
            << message;
        EXPECT_NE(message.find("). The copy was taken back. Nothing"), std::string::npos) << message;
      }
      EXPECT_EQ(tree_contents(library), library_before);
      EXPECT_EQ(tree_contents(source_root), source_before);
      // A failed run may have no batch. If it has one, undoing it must neither throw nor touch
      // what was already taken back.
      if (result.batch_id) {
        EXPECT_NO_THROW(undo_journal_batch(db, *result.batch_id, backups));
        EXPECT_EQ(tree_contents(library), library_before);
        EXPECT_EQ(tree_contents(source_root), source_before);
      }
      disk.reset();
      fs::remove_all(source_root / "Sets");
      fs::remove_all(source_root / "Mixed");
      // The database outlives the case. Rows left in it would let find() return a candidate whose
      // files were just removed.
      db.execute("DELETE FROM sessions");
    }
  }
}

TEST_F(ApplyFixture, FolderMovabilityRefusals) {
  fs::path band = music / "Band";
  write_file(band / "Band.rpp", kRpp);
  write_file(band / "Song1" / ".vellora" / "project.json", "{}");
  // This record lies inside a ".vellora" folder and is there from the start. It must neither be
  // reported in place of Song1 nor block the move once Song1 is gone.
  write_file(band / "Deep" / ".vellora" / "x" / ".vellora" / "project.json", "{}");
  // The sessions that belong to the candidate itself; the check must not take them for foreign
  // ones.
  std::vector<SessionRow> own = {session_row((band / "Band.rpp").string(), 1)};

  try {
    check_folder_movable(context, own, band);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), band.string() + " holds another project (" + (band / "Song1").string() +
                               "). Make it a project where it is instead.");
  }
  fs::remove_all(band / "Song1");
  // A "project.json" that is a folder is no project, and nothing inside ".vellora" is looked at.
  fs::create_directories(band / "Other" / ".vellora" / "project.json");
  EXPECT_NO_THROW(check_folder_movable(context, own, band));

  // Another catalogued session inside; one in a sibling whose name only starts the same doesn't count.
  SessionRow sibling = session_row((music / "Bandwidth" / "x.rpp").string(), 1);
  upsert_session(db, sibling, 1);
  EXPECT_NO_THROW(check_folder_movable(context, own, band));
  SessionRow old = session_row((band / "Old" / "take.rpp").string(), 1);
  // The file is never written, so this refusal rests on the catalogue and not on what is on disk.
  upsert_session(db, old, 1);
  try {
    check_folder_movable(context, own, band);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), band.string() +
                               " also holds take.rpp, which isn't part of this project. Make it a "
                               "project where it is instead.");
  }
  // Without this the check would still stop at take.rpp and the media cases below would prove
  // nothing.
  delete_session(db, old.path);

  // Media used from outside stops the move; media used from inside or lying outside doesn't.
  context.media_users[path_key(band / "Audio" / "kick.wav")] = {(band / "Band.rpp").string()};
  context.media_users[path_key(music / "Shared" / "pad.wav")] = {(band / "Band.rpp").string()};
  EXPECT_NO_THROW(check_folder_movable(context, own, band));
  // Now a session outside the folder uses the kick too, and its path to it would break when the
  // folder moves.
  context.media_users[path_key(band / "Audio" / "kick.wav")].push_back(
      (music / "Other" / "Other.rpp").string());
  try {
    check_folder_movable(context, own, band);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "Other.rpp uses media in this folder; moving it would break that session. Make it a "
              "project where it is instead.");
  }
}

TEST(OrganizeBatchLabel, CountsItemsInTheSingularForOne) {
  for (const auto& [n, label] : std::vector<std::pair<size_t, std::string>>{
           {0, "Organize 0 items"}, {1, "Organize 1 item"}, {2, "Organize 2 items"}}) {
    EXPECT_EQ(organize_batch_label(n), label);
  }
}

TEST(DecisionReader, BothFormsAndTheirFaults) {
  using json = nlohmann::json;
  // The unknown field "x" is passed over, and a missing template_id is no error but leaves it
  // unset.
  Decision object =
      decision_from_json(json::parse(R"({"id":"a","action":"copy","name":"N","client":"C","x":1})"));
  EXPECT_EQ(object.action, OrganizeAction::copy);
  EXPECT_FALSE(object.template_id);
  // The array form goes by position. The action may also be an object with the action as its one
  // key and null as the value.
  Decision array = decision_from_json(json::parse(R"(["a",{"ignore":null},"N","C","music-album"])"));
  EXPECT_EQ(array.action, OrganizeAction::ignore);
  EXPECT_EQ(array.template_id, "music-album");

  struct Case {
    const char* in;
    const char* message;
  };
  // Action names are case-sensitive, and an action object needs exactly one key with null. An
  // array must have all five elements, although the object form may leave the template out.
  for (auto [in, message] : std::initializer_list<Case>{
           {R"({"id":"a","action":"copy","name":"N"})", "missing field `client`"},
           {R"({"id":"a","action":"Copy","name":"N","client":"C"})",
            "unknown variant `Copy`, expected one of `adopt`, `move`, `extract`, `copy`, `leave`, `ignore`"},
           {R"({"id":"a","action":{"copy":null,"move":null},"name":"N","client":"C"})",
            "invalid type: map, expected an action for `action`"},
           {R"({"id":"a","action":{"copy":1},"name":"N","client":"C"})",
            "invalid type: map, expected an action for `action`"},
           {R"(["a","copy","N","C"])", "invalid length 4, expected struct Decision with 5 elements"},
           {R"({"id":"a","action":"copy","name":7,"client":"C"})",
            "invalid type: integer `7`, expected a string for `name`"},
           {"\"a\"", "invalid type: string \"a\", expected struct Decision"},
       }) {
    try {
      decision_from_json(json::parse(in));
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << in;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), message) << in;
    }
  }
}

}  // namespace
}  // namespace vellora::test
