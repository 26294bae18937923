// The journal's commands through serve mode: listing recorded changes and undoing one.
#include <gtest/gtest.h>

#include "core/catalog/catalogue.h"
#include "core/journal/batch.h"
#include "core/journal/file_ops.h"
#include "support/serve_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(JournalServe, ListsAndUndoesARecordedChange) {
  ServeProcess app;
  TempDir dir;
  fs::path tree = dir / "Music";
  write_file(tree / "loose" / "Song.rpp", "<REAPER_PROJECT\n>\n");
  ASSERT_EQ(app.invoke("add_root", {{"path", tree.string()}, {"kind", "library"}}).status, 200);

  std::string id;
  {
    Connection db = open_catalogue(app.data_dir() / "index.sqlite");
    JournalBatch batch = journal_batch_new("Organize 1 items", app.data_dir() / "journal-backups");
    journal_move(batch, tree / "loose" / "Song.rpp", tree / "Acme" / "Song" / "Song.rpp");
    id = *journal_batch_commit(std::move(batch), db);
  }

  auto list = app.invoke("journal_list");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json().size(), 1u);
  EXPECT_EQ(list.json()[0]["id"], id);
  EXPECT_EQ(list.json()[0]["label"], "Organize 1 items");
  EXPECT_EQ(list.json()[0]["ops"], 3);
  EXPECT_EQ(list.json()[0]["undone"], false);

  auto events = app.events();
  auto undone = app.invoke("undo_batch", {{"id", id}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(undone.json(), 3);
  EXPECT_TRUE(events->wait_for("index-changed"));
  EXPECT_TRUE(fs::exists(tree / "loose" / "Song.rpp"));
  EXPECT_FALSE(fs::exists(tree / "Acme"));
  EXPECT_EQ(app.invoke("journal_list").json()[0]["undone"], true);

  auto again = app.invoke("undo_batch", {{"id", id}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json(), "That change was already undone");
  EXPECT_EQ(app.invoke("undo_batch", {{"id", "nope"}}).json(), "That change is no longer in the history");
  EXPECT_EQ(app.invoke("undo_batch", {}).status, 400);
}

}  // namespace
}  // namespace vellora::test
