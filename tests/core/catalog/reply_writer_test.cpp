// The project list and session search are written straight into their reply text; these
// tests hold that text to what the same records give when built as a JSON tree first.

#include <gtest/gtest.h>

#include "core/base/json_writer.h"
#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

using test::CatalogueFixture;
using test::project_meta;
using test::session_row;

std::string tree_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

TEST(ReplyWriter, StringsEscapeLikeTheTree) {
  const std::string cases[] = {
      "",
      "plain ascii",
      "quote \" and backslash \\",
      "tab\tline\ncarriage\rbell\x07 del\x7f",
      "Caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\xb5",  // é, U+2028, an emoji (surrogate pair)
      "bad \xff byte",
      "cut \xe2\x80",     // a sequence that ends early
      "\xc3(\xa9 mixed",  // a start byte followed by a non-continuation
      std::string("nul\0inside", 10),
  };
  for (const auto& text : cases) {
    std::string out;
    JsonWriter w(out);
    w.value(text);
    EXPECT_EQ(out, tree_text(nlohmann::ordered_json(text))) << text;
  }
}

// A library with the awkward cases: text to escape, invalid UTF-8, sessions that arrive after
// other projects', DAWs out of order, a session of a project the catalogue no longer has, and a
// record that no longer parses.
void generate_library(Connection& db) {
  for (int p = 0; p < 40; ++p) {
    ProjectMeta meta = project_meta("p" + std::to_string(p), "Song " + std::to_string(p));
    meta.client = p % 3 ? "Client \xc3\x85" : (p % 2 ? "" : "Bad \xfe client");
    if (p % 2) {
      meta.kind = "Album";
      meta.due = "2026-01-0" + std::to_string(p % 9 + 1);
      meta.sample_rate = 48000;
      meta.bit_depth = 24;
      meta.frame_rate = "25";
      meta.loudness = "-14 LUFS";
      meta.daw = "reaper";
      meta.layout = "adopted";
    }
    meta.notes = p % 5 ? "" : "line one\nline \"two\"";
    meta.units = {{"01", "Intro", "Mixing", "01 Intro"},
                  {"02", "Outro \xe2\x98\x85", "Approved", "02 Outro"}};
    std::string folder = "/lib/Client/Song " + std::to_string(p);
    upsert_project(db, folder, meta, 1);
    for (int s = 0; s < p % 4; ++s) {
      SessionRow row = session_row(folder + "/s" + std::to_string(s) + ".rpp", 1'700'000'000 + s * 86400);
      row.project_id = meta.id;
      if (s % 2) row.unit_folder = "01 Intro";
      row.daw = s % 3 ? "reaper" : "ableton";
      upsert_session(db, row, 1);
    }
  }
  upsert_session(db, session_row("/loose/x\xe9.rpp", 1'700'000'000), 1);
  for (int p = 0; p < 6; ++p) {
    std::string folder = "/lib/Client/Song " + std::to_string(p);
    SessionRow row = session_row(folder + "/late.als", 1'700'000'000 + p * 3600);
    row.project_id = "p" + std::to_string(p);
    row.daw = p % 2 ? "bitwig" : "ableton";
    upsert_session(db, row, 1);
  }
  SessionRow orphan = session_row("/gone/o.rpp", 1'700'000'000);
  orphan.project_id = "gone";
  upsert_session(db, orphan, 1);
  db.execute("INSERT INTO projects(id, path, meta_json, seen) VALUES ('bad', '/lib/bad', '{\"id\":', 1)");
}

// Within the activity strip of most sessions; the same instant for every list.
int64_t fixed_now() {
  return int64_t{1'700'000'000} + 20 * 86400;
}

// The list as the command writes it, straight from the rows.
std::string streamed_list(Connection& db) {
  std::string text;
  JsonWriter w(text);
  write_project_list(db, w, fixed_now);
  return text;
}

// The list built as a tree of summaries from the decoded records.
std::string tree_list(Connection& db) {
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  for (const auto& project : list_projects(db, fixed_now)) tree.push_back(project_summary_json(project));
  return tree_text(tree);
}

TEST(ReplyWriter, ProjectListAndSearchMatchTheTreeOnAGeneratedLibrary) {
  CatalogueFixture f;
  generate_library(f.db);

  auto projects = list_projects(f.db, fixed_now);
  ASSERT_EQ(projects.size(), 40u);
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  std::string text;
  JsonWriter w(text);
  w.begin_array();
  for (const auto& project : projects) {
    tree.push_back(project_summary_json(project));
    write_json(w, project);
  }
  w.end_array();
  EXPECT_EQ(text, tree_text(tree));

  EXPECT_EQ(streamed_list(f.db), tree_text(tree));

  auto rows = search_sessions_query(f.db, "", std::nullopt, 500);
  ASSERT_GT(rows.size(), 40u);
  tree = nlohmann::ordered_json::array();
  text.clear();
  JsonWriter ws(text);
  ws.begin_array();
  for (const auto& row : rows) {
    tree.push_back(session_json(row));
    write_json(ws, row);
  }
  ws.end_array();
  EXPECT_EQ(text, tree_text(tree));
}

// The list copies each project's stored card; rows without one are listed from their record:
// those of a catalogue made before cards were stored (filled when it is updated), rows whose
// record was changed by a writer that left the card alone, and records that do not parse.
TEST(ReplyWriter, ProjectListMatchesTheTreeAfterAnUpdateFromBeforeCardsWereStored) {
  test::TempDir dir;
  auto path = dir / "index.sqlite";
  {
    auto db = open_catalogue(path);
    generate_library(db);
    // A row whose record names another project: its figures are that project's, as the record says.
    db.execute(
        "INSERT INTO projects(id, path, meta_json, seen) SELECT 'alias', '/lib/alias', meta_json, 1 "
        "FROM projects WHERE id = 'p3'");
    test::drop_card_columns(db);
    db.execute_batch("PRAGMA user_version = 3");
  }
  auto db = open_catalogue(path);
  auto cardless = [&] {
    std::vector<std::string> ids;
    auto rows = db.prepare("SELECT id FROM projects WHERE card IS NULL ORDER BY id");
    while (rows.step()) ids.push_back(rows.column_text(0));
    return ids;
  };
  EXPECT_EQ(cardless(), (std::vector<std::string>{"alias", "bad"}));
  std::string tree = tree_list(db);
  EXPECT_EQ(streamed_list(db), tree);

  // A record changed without its card: the card goes, and the list shows the record as it is now.
  ProjectMeta renamed = get_project_row(db, "p7")->meta;
  renamed.name = "Renamed";
  renamed.client = "aaa first";
  db.execute("UPDATE projects SET meta_json = ?1 WHERE id = 'p7'", project_meta_compact(renamed));
  EXPECT_EQ(cardless(), (std::vector<std::string>{"alias", "bad", "p7"}));
  std::string changed = tree_list(db);
  EXPECT_NE(changed, tree);
  EXPECT_EQ(streamed_list(db), changed);

  // Stored again by the catalogue's own writer, the row has its card back.
  renamed.units.push_back({"03", "Coda", "Delivered", "03 Coda"});
  upsert_project(db, "/lib/Client/Song 7", renamed, 2);
  EXPECT_EQ(cardless(), (std::vector<std::string>{"alias", "bad"}));
  EXPECT_EQ(streamed_list(db), tree_list(db));
}

}  // namespace
}  // namespace vellora
