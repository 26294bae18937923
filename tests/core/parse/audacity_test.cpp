#include "core/parse/audacity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "core/base/error.h"
#include "core/base/sqlite.h"
#include "support/reader_test_util.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::TempDir;
using test::write_file;

// Writes documents in the binary project encoding.
class Doc {
 public:
  Doc& width(uint8_t w) {
    bytes_.push_back('\x00');
    bytes_.push_back(static_cast<char>(w));
    width_ = w;
    return *this;
  }
  Doc& name(uint16_t id, std::string_view text) { return name_raw(id, encode(text)); }
  Doc& name_raw(uint16_t id, const std::string& raw) {
    put<uint8_t>(15);
    put<uint16_t>(id);
    put<uint16_t>(static_cast<uint16_t>(raw.size()));
    bytes_ += raw;
    return *this;
  }
  Doc& start(uint16_t id) { return tag(1, id); }
  Doc& end(uint16_t id = 0) { return tag(2, id); }
  Doc& text(uint16_t id, std::string_view value) { return text_raw(id, encode(value)); }
  Doc& text_raw(uint16_t id, const std::string& raw, std::optional<int32_t> length = std::nullopt) {
    put<uint8_t>(3);
    put<uint16_t>(id);
    put<int32_t>(length.value_or(static_cast<int32_t>(raw.size())));
    bytes_ += raw;
    return *this;
  }
  Doc& int32(uint16_t id, int32_t value, uint8_t code = 4) {
    put<uint8_t>(code);
    put<uint16_t>(id);
    put<int32_t>(value);
    return *this;
  }
  Doc& byte(uint16_t id, uint8_t value) {
    put<uint8_t>(5);
    put<uint16_t>(id);
    put<uint8_t>(value);
    return *this;
  }
  Doc& int64(uint16_t id, int64_t value) {
    put<uint8_t>(7);
    put<uint16_t>(id);
    put<int64_t>(value);
    return *this;
  }
  Doc& real32(uint16_t id, float value) {
    put<uint8_t>(9);
    put<uint16_t>(id);
    put<float>(value);
    put<int32_t>(7);
    return *this;
  }
  Doc& real64(uint16_t id, double value) {
    put<uint8_t>(10);
    put<uint16_t>(id);
    put<double>(value);
    put<int32_t>(7);
    return *this;
  }
  Doc& block(uint8_t code, std::string_view content) {
    put<uint8_t>(code);
    put<int32_t>(static_cast<int32_t>(content.size()));
    bytes_ += content;
    return *this;
  }
  Doc& raw(std::string_view b) {
    bytes_ += b;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  template <typename T>
  void put(T value) {
    char b[sizeof value];
    std::memcpy(b, &value, sizeof value);
    bytes_.append(b, sizeof value);
  }
  Doc& tag(uint8_t code, uint16_t id) {
    put<uint8_t>(code);
    put<uint16_t>(id);
    return *this;
  }
  // ASCII text in the current width.
  std::string encode(std::string_view text) const {
    std::string out;
    for (char c : text) {
      out.push_back(c);
      out.append(width_ == 2 ? 1 : width_ == 4 ? 3 : 0, '\0');
    }
    return out;
  }
  std::string bytes_;
  uint8_t width_ = 1;
};

// Name ids used by the tests.
enum : uint16_t { kProject = 1, kRate, kWave, kNote, kLinked, kEffect, kId, kLabel, kT, kT1, kTitle, kOther };

Doc names() {
  Doc d;
  const char* all[] = {"project", "rate",  "wavetrack", "notetrack", "linked", "effect",
                       "id",      "label", "t",         "t1",        "title",  "labeltrack"};
  for (uint16_t i = 0; i < 12; ++i) d.name(static_cast<uint16_t>(i + 1), all[i]);
  return d;
}

void write_project(const fs::path& path, std::string_view dict, std::string_view doc) {
  Connection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.execute_batch("CREATE TABLE project(id INTEGER PRIMARY KEY, dict BLOB, doc BLOB);");
  db.prepare("INSERT INTO project(id, dict, doc) VALUES (1, ?1, ?2)")
      .bind_blob(1, dict)
      .bind_blob(2, doc)
      .run();
}

TEST(AudacityProject, SummaryFromADocument) {
  TempDir dir;
  Doc doc;
  doc.int32(kRate, 1)  // an attribute outside any element changes nothing
      .end()           // and so does an end tag with nothing open
      .start(kProject)
      .text(kRate, "44100.0")
      .start(kWave)
      .int32(kLinked, 1)
      .end()
      .start(kWave)
      .end()  // second channel of the pair
      .start(kOther)
      .end()
      .start(kWave)
      .byte(kLinked, 0)
      .end()
      .start(kNote)
      .end()
      .start(kEffect)
      .text(kId, "a_b_Reverb_d")
      .end()
      .start(kEffect)
      .text(kId, "x_y_Reverb")
      .end()
      .start(kEffect)
      .text(kId, "single_underscore")
      .end()
      .start(kEffect)
      .text(kId, "a__c")
      .end()
      .start(kEffect)
      .text(kId, "a_b__d")
      .end()
      .start(kEffect)
      .real64(kId, 0.5)
      .end()
      .start(kEffect)
      .text(kId, "")
      .end()
      .start(kEffect)
      .end()
      .start(kLabel)
      .real64(kT, 5)
      .real32(kT1, 5)
      .text(kTitle, "five")
      .end()
      .start(kLabel)
      .int64(kT, 1)
      .real64(kT1, 2.5)
      .text(kTitle, "region")
      .end()
      .start(kLabel)
      .text(kT, "1")
      .int32(kT1, 0, 8)
      .real64(kTitle, 3)
      .end()
      .start(kLabel)
      .end()
      .block(11, "sample data")
      .block(12, "")
      .raw("\x0d\x0e")
      .end();
  fs::path aup3 = dir / "p.aup3";
  write_project(aup3, names().bytes(), doc.bytes());

  ParsedSession s = parse_audacity_project(aup3);
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_EQ(s.track_count, 3u);
  EXPECT_EQ(s.plugins, (std::vector<std::string>{"0.5", "a_b__d", "c", "Reverb", "single_underscore"}));
  std::vector<Marker> want = {
      {"", 0, std::nullopt}, {"region", 1, 2.5}, {"3", 1, std::nullopt}, {"five", 5, std::nullopt}};
  EXPECT_EQ(s.markers, want);
  EXPECT_FALSE(s.tempo);
  EXPECT_TRUE(s.media.empty() && s.track_names.empty());
  EXPECT_EQ(s.time_unit, "seconds");
}

TEST(AudacityProject, EmptyDocumentAndRates) {
  ParsedSession empty = parse_audacity_document("");
  EXPECT_EQ(empty.track_count, 0u);
  EXPECT_FALSE(empty.sample_rate);
  EXPECT_TRUE(empty.plugins.empty() && empty.markers.empty());

  struct Case {
    Doc rate;
    std::optional<uint32_t> want;
  } cases[] = {
      {Doc().text(kRate, "44100.0"), 44100u},
      {Doc().int32(kRate, -48000), 0u},
      {Doc().real64(kRate, 1e20), 4294967295u},
      {Doc().text(kRate, "abc"), std::nullopt},
      {Doc(), std::nullopt},
  };
  for (auto& c : cases) {
    std::string bytes = names().bytes() + Doc().start(kProject).bytes() + c.rate.bytes();
    EXPECT_EQ(parse_audacity_document(bytes).sample_rate, c.want);
  }
  // The last project element wins.
  std::string two =
      names().bytes() +
      Doc().start(kProject).int32(kRate, 8000).end().start(kProject).int32(kRate, 22050).bytes();
  EXPECT_EQ(parse_audacity_document(two).sample_rate, 22050u);
}

TEST(AudacityDocument, StringWidths) {
  using namespace std::string_literals;
  // Width 4: names and values in UTF-32; an invalid unit inside a name is dropped.
  Doc d4;
  d4.width(4).name(1, "label").name(2, "title");
  d4.name_raw(3, "t\0\0\0"s + "\x00\xD8\x00\x00"s + "1\0\0\0"s + "\x00\x00\x11\x00"s + "x"s);
  d4.start(1).text(2, "hi").text(3, "v");
  auto elements = decode_audacity_document(d4.bytes());
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].name, "label");
  EXPECT_EQ(std::get<std::string>(elements[0].attributes.at("title")), "hi");
  EXPECT_EQ(std::get<std::string>(elements[0].attributes.at("t1")), "v");

  // Width 2: a surrogate pair, an unpaired surrogate, and an odd last byte ignored.
  Doc d2;
  d2.width(2).name(1, "x").name(2, "v").start(1);
  d2.text_raw(2, "\x3D\xD8\x00\xDE"s + "\x00\xDC"s + "A\0"s + "\xFF"s);
  elements = decode_audacity_document(d2.bytes());
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(std::get<std::string>(elements[0].attributes.at("v")),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "A");

  // Width 1 (the default): UTF-8 with invalid bytes replaced; a later name replaces an earlier one.
  Doc d1;
  d1.name(1, "old").name(1, "new").name(2, "v").start(1).text(2, "caf\xC3\xA9\xFF");
  elements = decode_audacity_document(d1.bytes());
  EXPECT_EQ(elements[0].name, "new");
  EXPECT_EQ(std::get<std::string>(elements[0].attributes.at("v")), "caf\xC3\xA9\xEF\xBF\xBD");

  // A negative length reads as an empty text.
  Doc neg;
  neg.name(2, "v").start(9).text_raw(2, "", -5);
  elements = decode_audacity_document(neg.bytes());
  EXPECT_EQ(elements[0].name, "");
  EXPECT_EQ(std::get<std::string>(elements[0].attributes.at("v")), "");
}

TEST(AudacityDocument, Refusals) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {Doc().start(1).text_raw(2, "abc", 4).bytes(), "project document ends early"},
      {Doc().text_raw(2, "abc", 0x7fffffff).bytes(), "project document ends early"},
      {Doc().block(11, "xyz").bytes().substr(0, 7), "project document ends early"},
      {Doc().start(1).bytes().substr(0, 2), "project document ends early"},
      {"\x0a\x01\x00"s, "project document ends early"},
      {"\x00"s, "project document ends early"},
      {"\x0f\x01\x00\xff\xff"s, "project document ends early"},
      {Doc().start(1).raw("\x10").bytes(), "unknown field type 16 in the project document"},
      {"\xff"s, "unknown field type 255 in the project document"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { decode_audacity_document(c.bytes); }), c.error)
        << testing::PrintToString(c.bytes);
}

TEST(AudacityProject, DatabaseRefusals) {
  TempDir dir;
  fs::path absent = dir / "absent.aup3";
  EXPECT_TRUE(
      error_of([&] { parse_audacity_project(absent); }).starts_with("opening " + absent.string() + ": "));
  EXPECT_FALSE(fs::exists(absent)) << "a read-only open creates nothing";
  EXPECT_FALSE(audacity_project_damaged(absent));

  // What Audacity leaves when it stops in the middle of saving a new file, and files that were
  // never projects: damaged, whatever their size.
  write_file(dir / "text.aup3", std::string(4096, 'x'));
  write_file(dir / "zeros.aup3", std::string(1 << 20, '\0'));
  const std::vector<std::pair<std::string, std::string>> made = {
      {"empty.aup3", "CREATE TABLE other(x);"},
      {"no-row.aup3",
       "CREATE TABLE project(id INTEGER PRIMARY KEY, dict BLOB, doc BLOB); INSERT INTO project VALUES (2, "
       "x'', x'');"},
      {"null.aup3",
       "CREATE TABLE project(id INTEGER PRIMARY KEY, dict BLOB, doc BLOB); INSERT INTO project VALUES (1, "
       "x'', NULL);"},
      // A document stored as text is no project document, even when its bytes would decode.
      {"text-doc.aup3",
       "CREATE TABLE project(id INTEGER PRIMARY KEY, dict BLOB, doc BLOB);"
       "INSERT INTO project VALUES (1, x'', CAST(x'ff' AS TEXT));"},
  };
  for (const auto& [name, sql] : made) {
    Connection db(dir / name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.execute_batch(sql);
  }
  for (const char* name :
       {"text.aup3", "zeros.aup3", "empty.aup3", "no-row.aup3", "null.aup3", "text-doc.aup3"}) {
    EXPECT_TRUE(audacity_project_damaged(dir / name)) << name;
    EXPECT_EQ(error_of([&] { parse_audacity_project(dir / name); }), kDamagedAudacityProject) << name;
  }
  write_project(dir / "whole.aup3", names().bytes(), Doc().start(kProject).bytes());
  EXPECT_FALSE(audacity_project_damaged(dir / "whole.aup3"));
}

TEST(AudacityProject, ReadsWhatTheWriteAheadLogHolds) {
  TempDir dir;
  fs::path aup3 = dir / "wal.aup3";
  write_project(aup3, "", "");
  // A writer that keeps its changes in the log (no checkpoint) while the reader runs.
  Connection writer(aup3, SQLITE_OPEN_READWRITE);
  writer.execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  std::string doc = names().bytes() + Doc().start(kProject).int32(kRate, 96000).end().bytes();
  writer.prepare("UPDATE project SET doc = ?1 WHERE id = 1").bind_blob(1, doc).run();
  ASSERT_TRUE(fs::exists(dir / "wal.aup3-wal"));
  EXPECT_EQ(parse_audacity_project(aup3).sample_rate, 96000u);
}

}  // namespace
}  // namespace vellora
