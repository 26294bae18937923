// Recording, at start, the batches an earlier run left in pending files.
#include "core/journal/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/catalog/catalogue.h"
#include "core/journal/batch.h"
#include "core/journal/op.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

const char* kMove = R"({"op":"move","from":"/r/a.rpp","to":"/r/P/a.rpp"})";
const char* kCreate = R"({"op":"create","path":"/r/P"})";

struct Recovery : ::testing::Test {
  TempDir dir;
  fs::path pending = dir / "journal-backups";
  Connection db = open_catalogue(dir / "index.sqlite");

  std::string run() {
    ::testing::internal::CaptureStderr();
    recover_interrupted_batches(dir.path(), db);
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    auto q = db.prepare("SELECT id, label, ops_json FROM journal ORDER BY id");
    while (q.step()) out.emplace_back(q.column_text(0), q.column_text(1) + " " + q.column_text(2));
    return out;
  }
  void put(const std::string& id, const std::string& text) { write_file(pending / (id + ".pending"), text); }
};

TEST_F(Recovery, RecordsEveryUnfinishedBatchAndDeletesItsFile) {
  put("b1", R"({"id":"b1","label":"Organise"})"
            "\n" +
                std::string(kMove) + "\n" + kCreate + "\n");
  // CRLF line ends, an unknown member, a line that is not an op, and a last line cut short.
  put("b2", std::string(R"({"label":"Inbox","id":"b2","x":1})") + "\r\n" + kCreate + "\r\n\r\nnot json\n" +
                R"({"op":"move","from":"/x")");
  EXPECT_EQ(run(), "vellora: recovered 2 interrupted change(s)\n");
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].second, std::string("Organise (interrupted) [") + kMove + "," + kCreate + "]");
  EXPECT_EQ(r[1].second, std::string("Inbox (interrupted) [") + kCreate + "]");
  EXPECT_FALSE(fs::exists(pending / "b1.pending"));
  EXPECT_FALSE(fs::exists(pending / "b2.pending"));
}

// The temporary copies a run cut short was writing, and those of an undo cut short, go at the next
// start: only the ones their records name; a hidden file that merely looks like one stays.
TEST_F(Recovery, ClearsTheTemporaryCopiesTheRecordsName) {
  fs::path tree = dir / "tree";
  const fs::path inbox = tree / "Inbox", song = tree / "Song";
  const fs::path move_partial = song / ".in07.wav.1a2b3c4d5e6f.vellora-partial";
  const fs::path copy_partial = song / ".Stems.0a0b0c0d0e0f.vellora-partial";
  const fs::path replace_partial = song / ".s.rpp.aaaaaaaaaaaa.vellora-partial";
  const fs::path users = song / ".take.wav.ffffffffffff.vellora-partial";
  write_file(inbox / "in07.wav", "take seven");
  write_file(move_partial, "take se");
  write_file(copy_partial / "bass.wav", "ba");
  write_file(song / "s.rpp", "old");
  write_file(replace_partial, "ne");
  write_file(users, "the user's");
  std::vector<Op> ops = {
      op::Move{(inbox / "in07.wav").string(), (song / "in07.wav").string(), move_partial.string()},
      op::Create{(song / "Stems").string(), std::nullopt, copy_partial.string()},
      op::Replace{(song / "s.rpp").string(), (pending / "b-2-s.rpp").string(), "0123456789abcdef",
                  replace_partial.string()}};
  std::string text = pending_header_to_json({"b1", "File 2 from the inbox"}) + "\n";
  for (const auto& op : ops) text += op_to_json(op) + "\n";
  put("b1", text);

  // An undo of a recorded move, cut short while it copied the item back across drives.
  const fs::path back_partial = inbox / ".mix.wav.0123456789ab.vellora-partial";
  write_file(song / "mix.wav", "mix");
  write_file(back_partial, "mi");
  insert_journal_row(db, "b0", "File 1 from the inbox",
                     ops_to_json({op::Move{(inbox / "mix.wav").string(), (song / "mix.wav").string(),
                                           (song / ".mix.wav.0123456789ab.vellora-partial").string()}}));
  write_file(pending / "b0.undoing", "1\n");

  run();
  for (const auto& gone : {move_partial, copy_partial, replace_partial, back_partial})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_EQ(test::read_file(users), "the user's");
  EXPECT_EQ(test::read_file(inbox / "in07.wav"), "take seven");
  EXPECT_EQ(test::read_file(song / "mix.wav"), "mix");
  EXPECT_EQ(test::read_file(song / "s.rpp"), "old");
  EXPECT_TRUE(fs::exists(pending / "b0.undoing")) << "the undo's progress stays for the next try";
}

TEST_F(Recovery, NotesFollowOnlyTheMovesThatHappened) {
  // Moves are recorded before they are made: the last may not have happened.
  fs::path r = dir / "r";
  write_file(r / "P" / "a.rpp", "moved");
  write_file(r / "b.rpp", "not moved yet");
  std::vector<Op> ops = {op::Move{(r / "a.rpp").string(), (r / "P" / "a.rpp").string(), std::nullopt},
                         op::Move{(r / "b.rpp").string(), (r / "P" / "b.rpp").string(), std::nullopt}};
  put("m", pending_header_to_json({"m", "Organise"}) + "\n" + op_to_json(ops[0]) + "\n" + op_to_json(ops[1]) +
               "\n");
  write_file(pending / "m.pending-new", "a rewrite cut short");
  db.execute("INSERT INTO notes(session_path, body, created_at) VALUES (?1, 'n', 't'), (?2, 'n', 't')",
             (r / "a.rpp").string(), (r / "b.rpp").string());
  run();
  auto q = db.prepare("SELECT session_path FROM notes ORDER BY session_path");
  std::vector<std::string> notes;
  while (q.step()) notes.push_back(q.column_text(0));
  EXPECT_EQ(notes, (std::vector<std::string>{(r / "P" / "a.rpp").string(), (r / "b.rpp").string()}));
  EXPECT_TRUE(fs::is_empty(pending));
}

TEST_F(Recovery, DeletesFilesThatHoldNoBatchOrAKnownOne) {
  insert_journal_row(db, "known", "Done", "[]");
  put("known", R"({"id":"known","label":"Done"})"
               "\n" +
                   std::string(kCreate) + "\n");
  put("header-only", R"({"id":"h","label":"L"})"
                     "\n");
  put("empty", "");
  put("no-header", std::string(kCreate) + "\n" + kCreate + "\n");
  write_file(pending / "notes.txt", "left alone");
  write_file(pending / ".pending", "left alone: no name before the dot");
  EXPECT_EQ(run(), "");
  EXPECT_EQ(rows().size(), 1u);
  for (const char* gone : {"known", "header-only", "empty", "no-header"}) {
    EXPECT_FALSE(fs::exists(pending / (std::string(gone) + ".pending"))) << gone;
  }
  EXPECT_TRUE(fs::exists(pending / "notes.txt"));
  EXPECT_TRUE(fs::exists(pending / ".pending"));
}

TEST_F(Recovery, KeepsFilesItCannotReadOrDecode) {
  put("latin1", std::string("{\"id\":\"l\",\"label\":\"Caf\xe9\"}\n") + kCreate + "\n");
  bool can_deny = geteuid() != 0;
  if (can_deny) {
    put("locked", R"({"id":"k","label":"L"})"
                  "\n" +
                      std::string(kCreate) + "\n");
    chmod((pending / "locked.pending").c_str(), 0);
  }
  std::string log = run();
  EXPECT_NE(log.find("vellora: could not read interrupted changes in " +
                     (pending / "latin1.pending").string() + ": the file is not UTF-8 text\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(pending / "latin1.pending"));
  if (can_deny) {
    EXPECT_TRUE(fs::exists(pending / "locked.pending"));
    EXPECT_NE(log.find("locked.pending: Permission denied"), std::string::npos) << log;
  }
  EXPECT_TRUE(rows().empty());
}

TEST_F(Recovery, AFailingInsertStopsRecoveryAndKeepsTheRest) {
  db.execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON journal WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'journal is read-only'); END;");
  for (const char* id : {"a", "bad", "c", "d"}) {
    put(id, "{\"id\":\"" + std::string(id) + "\",\"label\":\"L\"}\n" + kCreate + "\n");
  }
  std::string log = run();
  EXPECT_EQ(log.rfind("vellora: could not recover interrupted changes: ", 0), 0u) << log;
  EXPECT_NE(log.find("journal is read-only"), std::string::npos) << log;
  EXPECT_EQ(log.find("recovered"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(pending / "bad.pending"));
  // Files met before the failing one are recorded and gone; the others wait for the next start.
  auto r = rows();
  for (const char* id : {"a", "c", "d"}) {
    bool recorded = false;
    for (const auto& row : r) recorded = recorded || row.first == id;
    EXPECT_NE(recorded, fs::exists(pending / (std::string(id) + ".pending"))) << id;
  }
  db.execute_batch("DROP TRIGGER refuse;");
  EXPECT_NE(run().find("interrupted change(s)"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(pending));
}

}  // namespace
}  // namespace vellora
