/*
 * Drives a folder-backed store of session templates through import, listing, renaming, defaults,
 * deletion, duplication and generation from a spec, using real files in a temporary folder. A
 * template sits at root/daw/id, with template.json beside its session file, and the tests compare
 * returned values with what is on disk. A DawTemplate held by a test is a snapshot, so later
 * effects are checked by looking the template up again by id. Many refusals are matched by their
 * exact message, so rewording one breaks a test.
 */
#include "core/templates/daw_templates.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/convert/reaper_reader.h"
#include "support/message_of.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

using test::message_of;

// GoogleTest builds a new fixture for each test, so no templates carry over. tmp must stay
// declared first, because root and sessions are initialised from it. Nothing here creates root;
// the first import has to.
class DawTemplateStore : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "daw-templates";
  fs::path sessions = tmp / "sessions";

  // The same REAPER text is the default for every extension, so "a.als" holds REAPER bytes and
  // still has to import as Ableton: the DAW follows from the file name, not the content.
  fs::path session(const std::string& name, const std::string& bytes = "<REAPER_PROJECT\n>\n") {
    write_file(sessions / name, bytes);
    return sessions / name;
  }

  // Keeps the order of the listing and marks a default with "*", so one comparison checks sorting,
  // names and flags together.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& t : list_daw_templates(root))
      out.push_back(t.daw + " " + t.name + (t.is_default ? "*" : ""));
    return out;
  }
};

// Kick is marked as a child, so read back from REAPER text this flat list is one top-level track,
// Drums, with Kick inside.
ReaperSpec two_tracks() {
  return ReaperSpec{48000, 120, 4, {{"Drums", "#d4645a", false}, {"Kick", "", true}}};
}

TEST_F(DawTemplateStore, EmptyStoreAnswersNothingAndNotFound) {
  EXPECT_TRUE(list_daw_templates(root).empty());
  EXPECT_FALSE(daw_templates_for(root, "reaper"));
  // As long as a real id, which import makes 32 characters.
  std::string missing = std::string(32, 'a');
  EXPECT_EQ(message_of([&] { rename_daw_template(root, missing, "x"); }), "Template not found");
  EXPECT_EQ(message_of([&] { set_default_daw_template(root, missing); }), "Template not found");
  EXPECT_EQ(message_of([&] { delete_daw_template(root, missing); }), "Template not found");
}

TEST_F(DawTemplateStore, ImportsCopiesAndNamesFromTheFile) {
  fs::path source = session("Song_v003.rpp");
  DawTemplate t = import_daw_template(root, source, "");
  EXPECT_EQ(t.daw, "reaper");
  // An empty name argument means the name comes from the file, without extension and version
  // suffix: "Song_v003.rpp" gives "Song". The stored file keeps its full name.
  EXPECT_EQ(t.name, "Song");
  EXPECT_EQ(t.file, "Song_v003.rpp");
  EXPECT_EQ(t.source, source.string());
  EXPECT_TRUE(t.is_default);
  EXPECT_EQ(t.id.size(), 32u);
  EXPECT_EQ(t.path, (root / "reaper" / t.id / "Song_v003.rpp").string());
  EXPECT_EQ(read_file(t.path), read_file(source));
  // Importing the same source again makes a second template. The first one keeps the default flag
  // and sorts ahead, which puts Kit at index 1.
  EXPECT_EQ(import_daw_template(root, source, "  Kit \t").name, "Kit");
  EXPECT_FALSE(list_daw_templates(root)[1].is_default);

  // A Logic session is a folder, so the import has to copy the whole tree below it.
  write_file(sessions / "Song.logicx" / "Alternatives" / "000" / "ProjectData", "x");
  DawTemplate bundle = import_daw_template(root, sessions / "Song.logicx", "");
  EXPECT_EQ(bundle.daw, "logic");
  EXPECT_EQ(read_file(fs::path(bundle.path) / "Alternatives" / "000" / "ProjectData"), "x");
  // The upper-case extension shows that matching ignores case.
  fs::create_directories(sessions / "Song.BAND");
  EXPECT_EQ(import_daw_template(root, sessions / "Song.BAND", "").daw, "garageband");

  // The file does exist, so the refusal is about its kind. The next check relies on the file made
  // here.
  EXPECT_EQ(message_of([&] { import_daw_template(root, session("notes.txt"), ""); }),
            "That isn't a session file Vellora recognises");
  EXPECT_EQ(message_of([&] { make_daw_template(root, sessions / "notes.txt"); }), "Not a session file");
  EXPECT_EQ(message_of([&] { import_daw_template(root, sessions / "gone.rpp", ""); }),
            "The session template " + (sessions / "gone.rpp").string() + " was not found");
  // Song, Kit and the two bundles; the refused imports left no record behind.
  EXPECT_EQ(list_daw_templates(root).size(), 4u);
}

TEST_F(DawTemplateStore, SortsByDawThenDefaultThenNameAndKeepsOneDefault) {
  import_daw_template(root, session("a.als"), "x");
  std::string beats = import_daw_template(root, session("b.rpp"), "beats").id;
  import_daw_template(root, session("c.rpp"), "Album");
  std::string zed = import_daw_template(root, session("d.rpp"), "Zed").id;
  // beats was the first REAPER import and so held the flag until now. Zed takes it and moves ahead
  // of Album, while the Ableton default is untouched because defaults are kept per DAW.
  set_default_daw_template(root, zed);
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"ableton x*", "reaper Zed*", "reaper Album", "reaper beats"}));
  EXPECT_EQ(daw_templates_for(root, "reaper")->id, zed);
  EXPECT_FALSE(daw_templates_for(root, "logic"));

  // Returns the new template's name, built from the DAW and not from "e.rpp", and takes the
  // default from Zed.
  EXPECT_EQ(make_daw_template(root, session("e.rpp")), "REAPER starting session");
  EXPECT_EQ(listed(), (std::vector<std::string>{"ableton x*", "reaper REAPER starting session*",
                                                "reaper Album", "reaper beats", "reaper Zed"}));

  // Deleting the default hands the flag to the first one left; the folder goes to the Trash.
  std::string starting = daw_templates_for(root, "reaper")->id;
  delete_daw_template(root, starting);
  EXPECT_FALSE(fs::exists(root / "reaper" / starting));
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"ableton x*", "reaper Album*", "reaper beats", "reaper Zed"}));

  // A blank name is accepted here and stored as empty, unlike in create_reaper_template. Only the
  // label changes; the session file keeps its name.
  rename_daw_template(root, beats, "   ");
  EXPECT_EQ(find_daw_template(root, beats).name, "");
  EXPECT_EQ(find_daw_template(root, beats).file, "b.rpp");

  // A template whose session went by hand is gone for every operation.
  fs::remove(find_daw_template(root, beats).path);
  // template.json is still in the folder, so a record alone is not enough: its session file must
  // exist too.
  EXPECT_EQ(message_of([&] { find_daw_template(root, beats); }), "Template not found");
}

TEST_F(DawTemplateStore, TrustsRecordsOnlyWithinTheStore) {
  DawTemplate good = import_daw_template(root, session("a.rpp"), "");
  fs::path folder = root / "reaper" / good.id;
  std::string record = read_file(folder / "template.json");
  // Plants a variant of a valid record with one piece of text changed. If that text is missing,
  // find gives npos and replace throws, so a change in the JSON layout fails the test instead of
  // planting an unaltered record. The a.rpp beside it keeps a record from being dropped merely for
  // lacking its session.
  auto planted = [&](const std::string& at, const std::string& from, const std::string& to) {
    std::string text = record;
    text.replace(text.find(from), from.size(), to);
    write_file(root / at / "template.json", text);
    write_file(root / at / "a.rpp", "x");
  };
  write_file(tmp / "outside.rpp", "keep");
  // From root/reaper/x1 three steps up lead to tmp, so this names the outside.rpp that really
  // exists. It has to be left out for its location, not for being absent.
  planted("reaper/x1", "\"file\": \"a.rpp\"", "\"file\": \"../../../outside.rpp\"");
  planted("reaper/x2", "\"daw\": \"reaper\"", "\"daw\": \"../..\"");
  planted("reaper/x3", good.id, "../../../elsewhere");
  // A key given twice makes the record unreadable, rather than letting the first or last value
  // win.
  planted("reaper/x4", "\"name\": \"a\"", "\"name\": \"a\", \"name\": \"b\"");
  fs::create_directories(tmp / "elsewhere");
  // The copy is a complete template reached through a linked DAW folder, so it would be listed if
  // the scan followed links.
  fs::copy(folder, tmp / "elsewhere" / "t", fs::copy_options::recursive);
  fs::create_directory_symlink(tmp / "elsewhere", root / "linked");
  ASSERT_EQ(list_daw_templates(root).size(), 1u);

  // A record found in another folder than its id names is written back where it was found.
  fs::path moved = root / "reaper" / "renamed";
  fs::rename(folder, moved);
  rename_daw_template(root, good.id, "Moved");
  // A path rebuilt from the id would have brought this folder back.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(read_file(moved / "template.json").find("\"name\": \"Moved\""), std::string::npos);
  EXPECT_EQ(read_file(tmp / "outside.rpp"), "keep");
}

TEST_F(DawTemplateStore, RecordFormReadsStrictlyWithDefaults) {
  // Leaves out isDefault, beatsPerBar, color and child, which get defaults, and includes a path,
  // which is ignored rather than taken from the record.
  DawTemplate t = parse_daw_template(
      R"({"id":"0123456789abcdef0123456789abcdef","daw":"reaper","name":"n","file":"f.rpp",)"
      R"("reaper":{"sampleRate":44100,"tempo":90,"tracks":[{"name":"A"}]},"createdAt":"c","path":"ignored"})");
  EXPECT_FALSE(t.is_default);
  ASSERT_TRUE(t.reaper);
  EXPECT_EQ(t.reaper->beats_per_bar, 4u);
  EXPECT_EQ(t.reaper->tracks, (std::vector<TrackSpec>{{"A", "", false}}));
  EXPECT_EQ(t.path, "");
  // In turn: createdAt missing, isDefault given as a number, text after the closing brace, and a
  // reaper block without sampleRate.
  for (
      const char* bad :
      {R"({"id":"a","daw":"reaper","name":"n","file":"f"})",
       R"({"id":"a","daw":"reaper","name":"n","file":"f","createdAt":"c","isDefault":1})",
       R"({"id":"a","daw":"reaper","name":"n","file":"f","createdAt":"c"} x)",
       R"({"id":"a","daw":"reaper","name":"n","file":"f","createdAt":"c","reaper":{"tempo":1,"tracks":[]}})"}) {
    EXPECT_THROW(parse_daw_template(bad), Error) << bad;
  }
}

TEST_F(DawTemplateStore, ReaperTemplatesFromASpec) {
  DawTemplate band = create_reaper_template(root, " Band tracking ", two_tracks());
  EXPECT_EQ(band.name, "Band tracking");
  EXPECT_EQ(band.file, "Band tracking.rpp");
  EXPECT_TRUE(band.is_default);
  EXPECT_FALSE(band.source);
  // Pins key order and number form. Defaults are written out in full, and the tempo is a
  // floating-point value, so 120 appears as 120.0.
  EXPECT_EQ(
      daw_template_json(band)["reaper"].dump(),
      R"({"sampleRate":48000,"tempo":120.0,"beatsPerBar":4,"tracks":[{"name":"Drums","color":"#d4645a","child":false},{"name":"Kick","color":"","child":true}]})");
  ConvertedProject read = read_reaper_project(read_file(band.path), "/tmp");
  ASSERT_EQ(read.tracks.size(), 1u);
  EXPECT_EQ(read.tracks[0].children.size(), 1u);

  EXPECT_EQ(message_of([&] { create_reaper_template(root, " \t", two_tracks()); }),
            "Give the template a name");
  // Dots alone leave nothing usable for a file name, hence "Untitled"; in the next case the colon
  // becomes a hyphen.
  EXPECT_EQ(create_reaper_template(root, "...", two_tracks()).file, "Untitled.rpp");
  EXPECT_EQ(create_reaper_template(root, "Mix: final", two_tracks()).file, "Mix- final.rpp");
  // Names need not be unique, since each template has its own folder.
  DawTemplate same = create_reaper_template(root, "Band tracking", {48000, 100, 3, {}});
  EXPECT_NE(same.path, band.path);
  EXPECT_FALSE(same.is_default);

  ReaperSpec changed{96000, 92.5, 3, {{"Vox", "#a46ad6", false}}};
  DawTemplate updated = update_reaper_template(root, band.id, "Vocals", changed);
  EXPECT_EQ(updated.name, "Vocals");
  // The path still ends in "Band tracking.rpp" although the name is now Vocals: an update rewrites
  // the session in place and does not rename it.
  EXPECT_EQ(updated.path, band.path);
  EXPECT_EQ(find_daw_template(root, band.id).reaper, changed);
  EXPECT_NE(read_file(band.path).find("TEMPO 92.5 3 4"), std::string::npos);

  DawTemplate copy = duplicate_daw_template(root, band.id);
  EXPECT_EQ(copy.name, "Vocals copy");
  // A generated session is renamed after the copy, whereas the copy of an imported one below keeps
  // its original file name.
  EXPECT_EQ(copy.file, "Vocals copy.rpp");
  EXPECT_NE(copy.id, band.id);
  EXPECT_FALSE(copy.is_default);
  EXPECT_EQ(copy.reaper, changed);

  fs::path source = session("Song_v003.rpp");
  DawTemplate imported = import_daw_template(root, source, "");
  // An imported template has no spec to regenerate its session from.
  EXPECT_EQ(message_of([&] { update_reaper_template(root, imported.id, "x", changed); }),
            "This template came from a file. Open it in REAPER to change it.");
  DawTemplate imported_copy = duplicate_daw_template(root, imported.id);
  EXPECT_EQ(imported_copy.name, "Song copy");
  EXPECT_EQ(imported_copy.file, "Song_v003.rpp");
  EXPECT_EQ(imported_copy.source, source.string());
  EXPECT_EQ(find_daw_template(root, imported_copy.id).source, source.string());
  rename_daw_template(root, imported.id, "");
  // With an empty name the suffix stands alone, without a leading space.
  EXPECT_EQ(duplicate_daw_template(root, imported.id).name, "copy");
}

// Compares names and track counts in sequence, so reordering the presets fails too; the tempo
// check below depends on Film cue being at index 3.
TEST(ReaperPresets, FourPresetsInOrder) {
  std::vector<std::pair<std::string, size_t>> seen;
  for (const auto& [name, spec] : reaper_presets()) seen.emplace_back(name, spec.tracks.size());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{
                      {"Band tracking", 12}, {"Mixing", 3}, {"Podcast", 4}, {"Film cue", 7}}));
  EXPECT_EQ(reaper_presets()[3].second.tempo, 90.0);
}

}  // namespace
}  // namespace vellora
