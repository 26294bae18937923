#include "core/records/project_meta.h"

#include <gtest/gtest.h>

#include "core/base/error.h"

namespace vellora {
namespace {

const char* kMinimal =
    R"({"id":"p1","name":"Blue","client":"","category":"Music","template":"","unitLabel":"Track",)"
    R"("createdAt":"2025-03-14T09:26:53+00:00"})";

std::string error_of(std::string_view text) {
  try {
    parse_project_meta(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(ProjectMeta, MinimalRecordTakesDefaultsAndWritesEveryMember) {
  ProjectMeta meta = parse_project_meta(kMinimal);
  EXPECT_EQ(meta.schema, 1u);
  EXPECT_EQ(meta.status, "Active");
  EXPECT_EQ(meta.sessions_folder, "02_Sessions");
  EXPECT_TRUE(meta.stages.empty());
  EXPECT_TRUE(meta.units.empty());
  EXPECT_EQ(meta.notes, "");
  EXPECT_FALSE(meta.kind || meta.due || meta.sample_rate || meta.bit_depth || meta.frame_rate ||
               meta.loudness || meta.daw || meta.layout);

  EXPECT_EQ(project_meta_compact(meta),
            R"({"schema":1,"id":"p1","name":"Blue","client":"","category":"Music","kind":null,)"
            R"("status":"Active","due":null,"sampleRate":null,"bitDepth":null,"frameRate":null,)"
            R"("loudness":null,"template":"","unitLabel":"Track","sessionsFolder":"02_Sessions",)"
            R"("stages":[],"units":[],"daw":null,"createdAt":"2025-03-14T09:26:53+00:00","notes":""})");
}

TEST(ProjectMeta, PrettyFormLayout) {
  ProjectMeta meta = parse_project_meta(kMinimal);
  meta.stages = {"Writing", "Mixing"};
  meta.units = {{"01", "Night \"Drive\"", "Writing", "01 Night Drive"}};
  meta.notes = "line\nbreak é\x01";
  meta.layout = "adopted";
  meta.sample_rate = 48000;
  EXPECT_EQ(project_meta_pretty(meta),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"id\": \"p1\",\n"
            "  \"name\": \"Blue\",\n"
            "  \"client\": \"\",\n"
            "  \"category\": \"Music\",\n"
            "  \"kind\": null,\n"
            "  \"status\": \"Active\",\n"
            "  \"due\": null,\n"
            "  \"sampleRate\": 48000,\n"
            "  \"bitDepth\": null,\n"
            "  \"frameRate\": null,\n"
            "  \"loudness\": null,\n"
            "  \"template\": \"\",\n"
            "  \"unitLabel\": \"Track\",\n"
            "  \"sessionsFolder\": \"02_Sessions\",\n"
            "  \"stages\": [\n"
            "    \"Writing\",\n"
            "    \"Mixing\"\n"
            "  ],\n"
            "  \"units\": [\n"
            "    {\n"
            "      \"number\": \"01\",\n"
            "      \"name\": \"Night \\\"Drive\\\"\",\n"
            "      \"stage\": \"Writing\",\n"
            "      \"folder\": \"01 Night Drive\"\n"
            "    }\n"
            "  ],\n"
            "  \"daw\": null,\n"
            "  \"createdAt\": \"2025-03-14T09:26:53+00:00\",\n"
            "  \"notes\": \"line\\nbreak é\\u0001\",\n"
            "  \"layout\": \"adopted\"\n"
            "}");
  // Both forms read back to the same record.
  EXPECT_EQ(parse_project_meta(project_meta_pretty(meta)), meta);
  EXPECT_EQ(parse_project_meta(project_meta_compact(meta)), meta);
}

TEST(ProjectMeta, ReaderRefusals) {
  std::string base = kMinimal;
  auto with = [&](std::string_view extra) { return "{" + std::string(extra) + "," + base.substr(1); };
  struct Case {
    std::string text;
    std::string expected;  // part of the message the reader words
  };
  std::vector<Case> cases = {
      {"{}", "missing field `id`"},
      {R"({"id":"p","name":"n","client":"","category":"c","template":"","unitLabel":"u"})",
       "missing field `createdAt`"},
      {R"({"name":"n","client":"","category":"c","template":"","unitLabel":"u"})", "missing field `id`"},
      {with(R"("id":"again")"), "duplicate field `id`"},
      {with(R"("status":null)"), "expected a string for `status`"},
      {with(R"("sampleRate":48000.0)"), "`sampleRate`"},
      {with(R"("bitDepth":70000)"), "`bitDepth`"},
      {with(R"("schema":-1)"), "`schema`"},
      {with(R"("sampleRate":"48000")"), "`sampleRate`"},
      {with(R"("stages":"Writing")"), "`stages`"},
      {with(R"("units":[{"number":1,"name":"a","stage":"s","folder":"f"}])"), "`number`"},
      {with(R"("units":[{"number":"01","name":"a","stage":"s"}])"), "missing field `folder`"},
      {with(R"("units":[{"number":"01","number":"02","name":"a","stage":"s","folder":"f"}])"),
       "duplicate field `number`"},
      {base + " {}", "trailing characters"},
      {"\xEF\xBB\xBF" + base, "line 1 column 1"},
      {"[]", "expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(error_of(c.text).find(c.expected), std::string::npos) << c.text << " gave " << error_of(c.text);
  }
  // Syntax and duplicate errors say where reading stopped.
  EXPECT_NE(error_of("{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}").find("at line 3"), std::string::npos);
}

TEST(ProjectMeta, ReaderAcceptances) {
  std::string base = kMinimal;
  auto with = [&](std::string_view extra) { return "{" + std::string(extra) + "," + base.substr(1); };
  EXPECT_FALSE(parse_project_meta(with(R"("kind":null)")).kind);
  EXPECT_EQ(parse_project_meta(with(R"("sampleRate":0)")).sample_rate, 0u);
  EXPECT_EQ(parse_project_meta(with(R"("sampleRate":4294967295)")).sample_rate, 4294967295u);
  EXPECT_EQ(parse_project_meta(with(R"("future":{"a":[1,2,{"b":null}]})")).id, "p1");
  EXPECT_EQ(parse_project_meta(" \r\n\t" + base + "\n\n").id, "p1");
  EXPECT_EQ(parse_project_meta(with(R"("notes":"\u00e9\ud83c\udfb5\n\/")")).notes, "é\U0001F3B5\n/");
  EXPECT_THROW(parse_project_meta(with(R"("notes":"\ud800")")), Error);
  EXPECT_THROW(parse_project_meta(with("\"notes\":\"a\tb\"")), Error);  // a raw tab inside a string
  EXPECT_THROW(
      parse_project_meta(with(
          R"("x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])")),
      Error);
}

TEST(ProjectMeta, SessionsFolderFromAnotherMachineIsKeptButNeverUsed) {
  std::string base = kMinimal;
  auto read_with = [&](std::string_view value) {
    return parse_project_meta("{\"sessionsFolder\":" + std::string(value) + "," + base.substr(1));
  };
  struct Case {
    const char* json;
    const char* stored;
    std::optional<std::filesystem::path> dir;
  } cases[] = {
      {R"("/etc")", "/etc", std::nullopt},
      {R"("../../elsewhere")", "../../elsewhere", std::nullopt},
      {R"("Sessions/../..")", "Sessions/../..", std::nullopt},
      {R"("Work/Sessions")", "Work/Sessions", "/p/Work/Sessions"},
      {R"("")", "", "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ProjectMeta meta = read_with(c.json);
    EXPECT_EQ(meta.sessions_folder, c.stored);
    EXPECT_EQ(sessions_dir("/p", meta), c.dir);
    // Written back as it was read: an edit never replaces the user's value.
    EXPECT_EQ(parse_project_meta(project_meta_pretty(meta)).sessions_folder, c.stored);
  }

  ProjectMeta meta = parse_project_meta(kMinimal);
  meta.units = {{"01", "a", "s", "../../x"}, {"02", "b", "s", "02 b"}};
  EXPECT_FALSE(unit_dir("/p", meta, meta.units[0]));
  EXPECT_EQ(*unit_dir("/p", meta, meta.units[1]), std::filesystem::path("/p/02_Sessions/02 b"));
  meta.sessions_folder = "/abs";
  EXPECT_FALSE(unit_dir("/p", meta, meta.units[1]));
}

TEST(ProjectMeta, UnitCodes) {
  struct Case {
    const char* style;
    uint64_t n;
    const char* code;
  } cases[] = {
      {"episode", 7, "E07"},   {"Episode", 7, "07"},   {"cue", 100, "1M100"}, {"digits", 0, "00"},
      {"chapter", 12, "Ch12"}, {"digits", 123, "123"}, {"Cue", 7, "07"},      {"", 1, "01"},
  };
  for (const auto& c : cases) EXPECT_EQ(unit_code(c.style, c.n), c.code) << c.style << " " << c.n;
}

}  // namespace
}  // namespace vellora
