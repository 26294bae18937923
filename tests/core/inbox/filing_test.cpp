// Filing inbox files into projects through one journal batch, and undoing it.
#include "core/inbox/filing.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/catalog/inbox_table.h"
#include "core/catalog/projects.h"
#include "core/inbox/listing.h"
#include "core/journal/undo_batch.h"
#include "support/journal_fixture.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Inherits the tree, database and backup folder from the journal fixture. Tests write sources
// below the inbox, file them into the project registered as "moon", then compare the returned
// paths and error lines with the disk and the tables.
struct InboxFiling : test::JournalFixture {
  fs::path inbox = tree / "Downloads";
  fs::path project = tree / "Library" / "Moon";

  // Requests name their project by id, so the row has to exist before anything is filed. The
  // folder is made as well because one test puts a link straight into it, which needs an existing
  // parent.
  InboxFiling() {
    upsert_project(db, project.string(), test::project_meta("moon", "Moon River"), 1);
    fs::create_directories(project);
  }
  // The returned string serves twice: as the path of a request and as the key under which the
  // inbox row is looked up.
  std::string put(const std::string& relative, const std::string& bytes) {
    test::write_file(inbox / relative, bytes);
    return (inbox / relative).string();
  }
  // Passes only this one inbox folder, so other places in the tree count as outside. Tests that
  // need another inbox call file_inbox_items directly.
  InboxFileResult file(const std::vector<FileRequest>& requests, InboxMode mode = InboxMode::move) {
    return file_inbox_items(db, requests, mode, backups, {inbox});
  }
};

TEST_F(InboxFiling, MovesUnderFreeNamesRecordsRowsAndUndoes) {
  // These three take the wanted names in advance, so each source of the same name has to be given
  // a number.
  test::write_file(project / "Media" / "Kick.wav", "old kick");
  test::write_file(project / "Media" / "README", "old readme");
  test::write_file(project / "Media" / ".env", "old env");
  std::string kick1 = put("Kick.wav", "kick one");
  std::string kick2 = put("Pack/Kick.wav", "kick two");
  std::string readme = put("README", "readme");
  std::string env = put(".env", "env");
  std::string notes = put("notes.pdf", "notes");
  // Taken after the sources and the occupied names are written but before filing, so it is the
  // state that undo has to bring back.
  auto before = test::tree_contents(tree);

  // Order decides the numbers: Kick.wav is taken, so the first request gets "Kick (2).wav", and
  // the second finds that taken too and gets "Kick (3).wav".
  auto result = file({{kick1, "moon", "Media"},
                      {kick2, "moon", "Media"},
                      {readme, "moon", "Media"},
                      {env, "moon", "Media"},
                      {notes, "moon", "Docs/Client/2024"}});
  ASSERT_TRUE(result.batch_id.has_value());
  // The message after << is evaluated only when the expectation fails, so errors[0] is not read
  // from an empty vector.
  EXPECT_TRUE(result.errors.empty()) << result.errors[0];
  fs::path media = project / "Media";
  // The number goes before the extension, or at the end when there is none, as in README. All of
  // .env counts as extension, so its number follows an empty stem and the name starts with a
  // space. notes.pdf meets no clash and keeps its name in folders that did not exist before.
  EXPECT_EQ(result.filed,
            (std::vector<std::string>{(media / "Kick (2).wav").string(), (media / "Kick (3).wav").string(),
                                      (media / "README (2)").string(), (media / " (2).env").string(),
                                      (project / "Docs/Client/2024/notes.pdf").string()}));
  EXPECT_EQ(test::read_file(media / "Kick (3).wav"), "kick two");
  EXPECT_FALSE(fs::exists(kick1));
  // The row is keyed by the path the file had in the inbox, although nothing is left there after
  // the move.
  auto row = get_inbox_status(db, kick1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "filed");
  auto label = db.prepare("SELECT label FROM journal WHERE id = ?1");
  label.bind(1, *result.batch_id);
  ASSERT_TRUE(label.step());
  EXPECT_EQ(label.column_text(0), "File 5 from the inbox");

  // One call reverts all five moves, since they share a batch.
  undo_journal_batch(db, *result.batch_id, backups);
  EXPECT_EQ(test::tree_contents(tree), before);
}

TEST_F(InboxFiling, RefusedRequestsBecomeLinesAndTheRestIsFiled) {
  std::string good = put("Good.wav", "good");
  std::string twice = put("Twice.wav", "twice");
  fs::create_directories(tree / "Outside");
  // "Escape/Deeper" looks like an ordinary relative folder; only following this link shows that it
  // leaves the project.
  fs::create_directory_symlink(tree / "Outside", project / "Escape");
  // Ten requests give eight error lines and two filed files. Good.wav is refused five times and
  // still filed by the last request, so a refusal doesn't use up its source, while Twice.wav is
  // used up by its first success.
  auto result = file({
      {good, "nope", "Media"},
      {good, "moon", "../Elsewhere"},
      {good, "moon", "a..b"},
      {good, "moon", "/tmp"},
      {good, "moon", "Escape/Deeper"},
      {(inbox / "").string(), "moon", "Media"},
      {(inbox / "missing.wav").string(), "moon", "Media"},
      {twice, "moon", ""},
      {twice, "moon", "Other"},
      {good, "moon", "Media"},
  });
  ASSERT_EQ(result.errors.size(), 8u);
  EXPECT_EQ(result.errors[0], "Good.wav: Project not found");
  // Covers a parent step, two dots inside a plain name, an absolute path and a folder behind a
  // link. The name "a..b" is refused although it would not climb out of the project.
  for (int i : {1, 2, 3, 4}) EXPECT_EQ(result.errors[i], "Good.wav: Invalid folder") << i;
  // Joining an empty name leaves a trailing separator, so the path has no file name and nothing
  // stands before the colon.
  EXPECT_EQ(result.errors[5], ": No file name");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(result.errors[6].rfind("missing.wav: moving ", 0), 0u) << result.errors[6];
  EXPECT_EQ(result.errors[7], "Twice.wav: The same file is already filed by this request");
  // An empty folder means the project's own root, which is where Twice.wav lands.
  EXPECT_EQ(result.filed, (std::vector<std::string>{(project / "Twice.wav").string(),
                                                    (project / "Media" / "Good.wav").string()}));
  EXPECT_TRUE(fs::is_empty(tree / "Outside"));
  // The refused second request for Twice.wav must not leave an empty folder behind.
  EXPECT_FALSE(fs::exists(project / "Other"));
  EXPECT_TRUE(result.batch_id.has_value());
}

TEST_F(InboxFiling, CopyLeavesTheSourceAndNothingToDoGivesNoBatch) {
  std::string take = put("Take.wav", "take");
  // The second request is refused in copy mode too, although the source is still there and could
  // be copied again.
  auto copied = file({{take, "moon", "Media"}, {take, "moon", "Media"}}, InboxMode::copy);
  EXPECT_EQ(copied.filed, std::vector<std::string>{(project / "Media" / "Take.wav").string()});
  EXPECT_EQ(copied.errors.size(), 1u);
  EXPECT_EQ(test::read_file(take), "take");
  // A copied file counts as filed just like a moved one, even though its source remains in the
  // inbox.
  EXPECT_EQ(get_inbox_status(db, take)->status, "filed");

  auto nothing = file({});
  EXPECT_FALSE(nothing.batch_id.has_value());
  EXPECT_TRUE(nothing.filed.empty() && nothing.errors.empty());
  // The source still exists after the copy, so the unknown project is the only reason to refuse.
  // With nothing filed, no batch id is returned.
  auto refused = file({{take, "nope", ""}});
  EXPECT_FALSE(refused.batch_id.has_value());
  EXPECT_EQ(refused.errors, std::vector<std::string>{"Take.wav: Project not found"});
}

TEST_F(InboxFiling, OnlyFilesTheInboxListsAndNoMetadataOrControlFolders) {
  std::string good = put("Good.wav", "good");
  std::string nested = put("Pack/Kit/Deep.wav", "deep");
  std::string hidden_folder = put(".cache/Cached.wav", "cached");
  put("Pack/Kit/Other.wav", "other");
  test::write_file(tree / "Elsewhere" / "Private.wav", "private");
  fs::create_directories(tree / "Elsewhere" / "Tree");
  fs::create_directory_symlink(tree / "Elsewhere", inbox / "Linked");
  fs::create_symlink(tree / "Elsewhere" / "Private.wav", inbox / "Link.wav");
  fs::create_directories(tree / ".Hidden Inbox");
  test::write_file(tree / ".Hidden Inbox" / "In.wav", "in");
  // Everything the refused requests could touch is in place by now, so one comparison after all of
  // them shows that none changed the tree.
  auto before = test::tree_contents(tree);

  // Outside the inbox, too deep, in a hidden folder, through a linked folder, a link itself, a
  // folder instead of a file, and a climb out with "..". The last two name Good.wav by a "." step
  // and by a relative path, and are refused for the spelling alone.
  const std::vector<FileRequest> refused_paths = {
      {(tree / "Elsewhere" / "Private.wav").string(), "moon", "Media"},
      {(tree / "Elsewhere" / "Tree").string(), "moon", "Media"},
      {nested, "moon", "Media"},
      {hidden_folder, "moon", "Media"},
      {(inbox / "Linked" / "Private.wav").string(), "moon", "Media"},
      {(inbox / "Link.wav").string(), "moon", "Media"},
      {(inbox / "Pack").string(), "moon", "Media"},
      {(inbox / "Pack" / ".." / ".." / "Elsewhere" / "Private.wav").string(), "moon", "Media"},
      {(inbox / "." / "Good.wav").string(), "moon", "Media"},
      {"Good.wav", "moon", "Media"},
  };
  auto outside = file(refused_paths);
  ASSERT_EQ(outside.errors.size(), refused_paths.size());
  for (size_t i = 0; i < refused_paths.size(); ++i) {
    std::string name = fs::path(refused_paths[i].path).filename().string();
    EXPECT_EQ(outside.errors[i], name + ": Only files in an inbox folder can be filed") << i;
  }
  // The hidden folder is passed as the inbox itself and its file has a visible name, yet the
  // request is refused.
  auto hidden_inbox = file_inbox_items(db, {{(tree / ".Hidden Inbox" / "In.wav").string(), "moon", ""}},
                                       InboxMode::move, backups, {tree / ".Hidden Inbox"});
  EXPECT_EQ(hidden_inbox.errors,
            std::vector<std::string>{"In.wav: Only files in an inbox folder can be filed"});

  // Three groups: the .vellora folder at any depth, control characters, and "." steps, even where
  // the rest of the path would be valid.
  const std::vector<std::string> bad_folders = {".vellora", "./.vellora", "Media/.vellora/history",
                                                "A\nB",     "Tab\tbed",   std::string("Bell\x07"),
                                                ".",        "./Media",    "Media/./Drums"};
  std::vector<FileRequest> folder_requests;
  for (const auto& folder : bad_folders) folder_requests.push_back({good, "moon", folder});
  auto refused_folders = file(folder_requests);
  EXPECT_EQ(refused_folders.errors, std::vector<std::string>(bad_folders.size(), "Good.wav: Invalid folder"));
  EXPECT_EQ(test::tree_contents(tree), before);

  // A direct subfolder of the inbox, and the inbox given with a trailing separator.
  put("Pack/Snare.wav", "snare");
  // Good.wav is still in place after all the refusals above. Snare.wav sits one folder down, the
  // deepest level accepted; Deep.wav, two down, was refused.
  auto filed =
      file_inbox_items(db, {{good, "moon", ""}, {(inbox / "Pack" / "Snare.wav").string(), "moon", ""}},
                       InboxMode::move, backups, {inbox / ""});
  EXPECT_TRUE(filed.errors.empty()) << filed.errors[0];
  EXPECT_EQ(filed.filed.size(), 2u);
}

// An inbox on a drive whose Trash refuses (tmpfs): the move copies, keeps the original, says so,
// and counts the file as filed so the inbox doesn't offer it for a second copy; undo takes the
// copy back and the file is offered again.
TEST_F(InboxFiling, AMoveWhoseOriginalTheTrashRefusesIsFiledAsACopy) {
  test::OtherVolume other;
  if (other.path.empty()) GTEST_SKIP() << "no /dev/shm";
  const fs::path& shm = other.path;
  test::write_file(shm / "in07.wav", "take seven");
  std::string source = (shm / "in07.wav").string();
  // Reads the list afresh on each call, so the same check works before filing, after it and after
  // undo.
  auto listed = [&] {
    std::vector<std::string> names;
    for (const auto& item : list_inbox_items(db, {shm}, unix_now())) names.push_back(item.name);
    return names;
  };
  // Without this first check, the empty list after filing could also mean that the file was never
  // offered.
  ASSERT_EQ(listed(), std::vector<std::string>{"in07.wav"});

  auto result = file_inbox_items(db, {{source, "moon", "Audio"}}, InboxMode::move, backups, {shm});
  fs::path copy = project / "Audio" / "in07.wav";
  EXPECT_EQ(result.filed, std::vector<std::string>{copy.string()});
  // The same request appears in both lists: filed, because the copy exists, and an error, because
  // the original stayed.
  ASSERT_EQ(result.errors.size(), 1u);
  // The reason in the parentheses is left open, so only the text before and after it is compared.
  std::string start = "in07.wav: " + source + " was copied to " + copy.string() +
                      ", but the original couldn't be moved to the Trash (";
  EXPECT_EQ(result.errors[0].rfind(start, 0), 0u) << result.errors[0];
  EXPECT_TRUE(result.errors[0].ends_with("). Both are kept.")) << result.errors[0];
  EXPECT_EQ(test::read_file(copy), "take seven");
  EXPECT_EQ(test::read_file(source), "take seven");
  auto row = get_inbox_status(db, source);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "filed");
  EXPECT_EQ(listed(), std::vector<std::string>{});

  ASSERT_TRUE(result.batch_id);
  undo_journal_batch(db, *result.batch_id, backups);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(test::read_file(source), "take seven");
  // The source was never moved, so undo only has to remove the copy for the file to be listed
  // again.
  EXPECT_EQ(listed(), std::vector<std::string>{"in07.wav"});
}

TEST_F(InboxFiling, UndoNeverMovesAFileBackThroughALinkPlantedSince) {
  std::string kick = put("Pack/Kick.wav", "kick");
  auto result = file({{kick, "moon", "Media"}});
  ASSERT_TRUE(result.batch_id.has_value());
  fs::create_directories(tree / "Elsewhere");
  // Moving the real folder away frees its path for the link, so the recorded source path now leads
  // into Elsewhere.
  fs::rename(inbox / "Pack", tree / "Pack moved");
  fs::create_directory_symlink(tree / "Elsewhere", inbox / "Pack");
  try {
    undo_journal_batch(db, *result.batch_id, backups);
    // Reached only if undo does not throw. It records the failure without stopping, so the checks
    // on the disk below still run.
    ADD_FAILURE() << "undone through the link";
  } catch (const Error& e) {
    std::string text = error_text(e);
    std::string want = "Can't move " + result.filed[0] + " back: " + (inbox / "Pack").string() +
                       " is a link made after this change";
    EXPECT_TRUE(text.ends_with(want)) << text;
  }
  // The refusal has to come before anything moves: nothing arrived behind the link, and the file
  // is still where it was filed.
  EXPECT_TRUE(fs::is_empty(tree / "Elsewhere"));
  EXPECT_EQ(test::read_file(result.filed[0]), "kick");
}

}  // namespace
}  // namespace vellora
