#include "core/library/notes.h"

#include <gtest/gtest.h>

#include "core/records/folder_meta.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::CatalogueFixture;
using test::project_meta;
using test::read_file;
using test::write_file;

void add_row(Connection& db, const std::string& path, const std::string& body, const char* created,
             std::optional<std::string> tag = {}) {
  db.execute("INSERT INTO notes(session_path, body, tag, created_at) VALUES (?1, ?2, ?3, ?4)", path, body,
             tag, std::string(created));
}

int64_t note_count(Connection& db) {
  auto s = db.prepare("SELECT COUNT(*) FROM notes");
  s.step();
  return s.column_int64(0);
}

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    project = f.dir / "Lib" / "Bluë";
    write_project_meta(project, project_meta("p", "Blue"));
  }
  CatalogueFixture f;
  fs::path project;
};

TEST_F(Notes, OutsideAProjectOnlyTheCatalogue) {
  fs::path loose = f.dir / "loose" / "a.rpp";
  Note note = insert_note(f.db, loose.string(), "hello", std::nullopt);
  EXPECT_GT(note.id, 0);
  EXPECT_FALSE(fs::exists(f.dir / "loose"));
  // A relative path is stored as given and never looked up from the working folder.
  fs::path cwd = fs::current_path();
  fs::current_path(project);
  insert_note(f.db, "./x.rpp", "relative", std::nullopt);
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(notes_json_path(project)));
  EXPECT_EQ(note.created_at.substr(note.created_at.size() - 6), "+00:00");
  EXPECT_EQ(note_json(note).dump(), R"({"id":)" + std::to_string(note.id) + R"(,"sessionPath":")" +
                                        loose.string() + R"(","body":"hello","tag":null,"createdAt":")" +
                                        note.created_at + "\"}");
}

TEST_F(Notes, FirstNoteWritesTheProjectsFileOldestFirst) {
  std::string root = project.string();
  add_row(f.db, root + "/Sessions/01 A/a.rpp", "older \"quoted\"", "2025-01-01T00:00:00+00:00", "mix");
  add_row(f.db, root + " (copy)/x.rpp", "not ours", "2025-01-01T00:00:00+00:00");
  add_row(f.db, root + "2/x.rpp", "not ours either", "2025-01-01T00:00:00+00:00");
  fs::remove_all(project / ".vellora" / "notes.json");
  Note note = insert_note(f.db, root + "/top.rpp", "newest", std::nullopt);
  EXPECT_EQ(read_file(notes_json_path(project)),
            "[\n"
            "  {\n"
            "    \"session\": \"Sessions/01 A/a.rpp\",\n"
            "    \"body\": \"older \\\"quoted\\\"\",\n"
            "    \"tag\": \"mix\",\n"
            "    \"createdAt\": \"2025-01-01T00:00:00+00:00\"\n"
            "  },\n"
            "  {\n"
            "    \"session\": \"top.rpp\",\n"
            "    \"body\": \"newest\",\n"
            "    \"createdAt\": \"" +
                note.created_at +
                "\"\n"
                "  }\n"
                "]");

  // A second merge finds nothing new and leaves the file alone; a trailing "/" selects the same notes.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(notes_json_path(project), old_time);
  write_notes_json(f.db, fs::path(root + "/"));
  EXPECT_EQ(fs::last_write_time(notes_json_path(project)), old_time);
}

TEST_F(Notes, PathsThatClimbOutAreFiledUnderTheProjectTheyName) {
  fs::path other = f.dir / "Lib" / "Other";
  write_project_meta(other, project_meta("o", "Other"));
  Note note = insert_note(f.db, (project / ".." / "Other" / "." / "s.rpp").string(), "mine", std::nullopt);
  EXPECT_EQ(note.session_path, (other / "s.rpp").string());
  EXPECT_FALSE(fs::exists(notes_json_path(project)));
  ASSERT_EQ(read_notes_json(other).size(), 1u);
  EXPECT_EQ(read_notes_json(other)[0].session, "s.rpp");
}

TEST_F(Notes, MergeKeepsEntriesTheCatalogueLacks) {
  write_file(notes_json_path(project),
             R"([{"session":"x.rpp","body":"from elsewhere","createdAt":"2020-01-01T00:00:00+00:00"}])");
  add_row(f.db, project.string() + "/y.rpp", "here", "2021-01-01T00:00:00+00:00");
  write_notes_json(f.db, project);
  auto entries = read_notes_json(project);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].body, "from elsewhere");
  EXPECT_EQ(entries[1].session, "y.rpp");
}

TEST_F(Notes, UnreadableFileIsKeptAsideNotOverwritten) {
  write_file(notes_json_path(project), "[{\"session\": truncated");
  add_row(f.db, project.string() + "/y.rpp", "here", "2021-01-01T00:00:00+00:00");
  write_notes_json(f.db, project);
  EXPECT_EQ(read_notes_json(project).size(), 1u);
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(project / ".vellora")) {
    std::string name = entry.path().filename();
    if (name.rfind("notes.unreadable-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(entry.path()), "[{\"session\": truncated");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(Notes, ForSessionsNewestFirstInPathOrder) {
  add_row(f.db, "/s/a.rpp", "a1", "2025-01-01T00:00:00+00:00");
  add_row(f.db, "/s/a.rpp", "a2", "2025-01-03T00:00:00+00:00");
  add_row(f.db, "/s/b.rpp", "b1", "2025-01-01T00:00:00+00:00", "tag");
  auto bodies = [&](const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& n : notes_for_sessions(f.db, paths)) out.push_back(n.body);
    return out;
  };
  EXPECT_EQ(bodies({"/s/b.rpp", "/s/a.rpp"}), (std::vector<std::string>{"a2", "b1", "a1"}));
  EXPECT_EQ(bodies({"/s/a.rpp", "/s/b.rpp"}), (std::vector<std::string>{"a2", "a1", "b1"}));
  EXPECT_EQ(bodies({"/s/a.rpp", "/s/a.rpp"}), (std::vector<std::string>{"a2", "a2", "a1", "a1"}));
  EXPECT_TRUE(bodies({}).empty());
}

TEST_F(Notes, ImportOnceAndOnlyInsideTheProject) {
  write_file(
      notes_json_path(project),
      R"([{"session":"Sessions/a.rpp","body":"one","tag":"t","createdAt":"2020-01-01T00:00:00+00:00"},)"
      R"(["b.rpp","two",null,"2020-01-02T00:00:00+00:00"],)"
      R"({"session":"../../etc/passwd","body":"climbs","createdAt":"2020-01-03T00:00:00+00:00"},)"
      R"({"session":"/etc/passwd","body":"absolute","createdAt":"2020-01-04T00:00:00+00:00"}])");
  add_row(f.db, (project / "Sessions" / "a.rpp").string(), "one", "2020-01-01T00:00:00+00:00", "other tag");
  EXPECT_EQ(import_notes_json(f.db, project), 1u);
  EXPECT_EQ(import_notes_json(f.db, project), 0u);
  auto notes = notes_for_sessions(f.db, {(project / "b.rpp").string()});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].tag);
  EXPECT_EQ(notes[0].created_at, "2020-01-02T00:00:00+00:00");
  EXPECT_EQ(note_count(f.db), 2);
}

TEST_F(Notes, BadFilesImportNothing) {
  for (const char* text :
       {"not json", R"({"a":1})", R"([{"session":"a","body":"b"}])",
        R"([{"session":"a","session":"b","body":"b","createdAt":"c"}])", R"([["a","b",null]])"}) {
    write_file(notes_json_path(project), text);
    EXPECT_EQ(import_notes_json(f.db, project), 0u) << text;
    EXPECT_TRUE(read_notes_json(project).empty()) << text;
  }
  EXPECT_EQ(note_count(f.db), 0);
}

}  // namespace
}  // namespace vellora
