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

TEST(ReplyWriter, ProjectListAndSearchMatchTheTreeOnAGeneratedLibrary) {
  CatalogueFixture f;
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
    upsert_project(f.db, folder, meta, 1);
    for (int s = 0; s < p % 4; ++s) {
      SessionRow row = session_row(folder + "/s" + std::to_string(s) + ".rpp", 1'700'000'000 + s * 86400);
      row.project_id = meta.id;
      if (s % 2) row.unit_folder = "01 Intro";
      row.daw = s % 3 ? "reaper" : "ableton";
      upsert_session(f.db, row, 1);
    }
  }
  upsert_session(f.db, session_row("/loose/x\xe9.rpp", 1'700'000'000), 1);
  // Sessions that arrive after other projects', DAWs out of order, a session of a project the
  // catalogue no longer has, and a record that no longer parses.
  for (int p = 0; p < 6; ++p) {
    std::string folder = "/lib/Client/Song " + std::to_string(p);
    SessionRow row = session_row(folder + "/late.als", 1'700'000'000 + p * 3600);
    row.project_id = "p" + std::to_string(p);
    row.daw = p % 2 ? "bitwig" : "ableton";
    upsert_session(f.db, row, 1);
  }
  SessionRow orphan = session_row("/gone/o.rpp", 1'700'000'000);
  orphan.project_id = "gone";
  upsert_session(f.db, orphan, 1);
  f.db.execute("INSERT INTO projects(id, path, meta_json, seen) VALUES ('bad', '/lib/bad', '{\"id\":', 1)");

  // Within the activity strip of most sessions; the same instant for both lists.
  auto now = [] { return int64_t{1'700'000'000} + 20 * 86400; };
  auto projects = list_projects(f.db, now);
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

  // The list as the command writes it, straight from the rows.
  std::string streamed;
  JsonWriter ws_list(streamed);
  write_project_list(f.db, ws_list, now);
  EXPECT_EQ(streamed, tree_text(tree));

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

}  // namespace
}  // namespace vellora
