#include "core/catalog/parse_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/catalog/catalogue.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

void set_mtime(const fs::path& path, int64_t secs) {
  struct timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string refusal(const std::string& path) {
  try {
    readable_session_daw(path);
  } catch (const Error& e) {
    return error_text(e);
  }
  return "";
}

struct CacheFixture : ::testing::Test {
  test::TempDir dir;
  fs::path db_path = dir / "data/index.sqlite";
  ConnectionPool pool;

  ParsedSession parse(const fs::path& path) {
    auto summary = read_summary_json(
        parse_session_cached(pool, db_path, path.string(), readable_session_daw(path.string())));
    if (!summary) throw std::logic_error("the cached text doesn't read back");
    return *summary;
  }
  int64_t rows() {
    Connection db = open_catalogue(db_path);
    Statement count = db.prepare("SELECT count(*) FROM parse_cache");
    count.step();
    return count.column_int64(0);
  }
  void put_row(const fs::path& path, int64_t modified, const std::string& json) {
    Connection db = open_catalogue(db_path);
    db.execute("INSERT OR REPLACE INTO parse_cache(path, modified, size, json) VALUES (?1, ?2, ?3, ?4)",
               path.string(), modified, static_cast<int64_t>(fs::file_size(path)), json);
  }
};

TEST_F(CacheFixture, RefusalsNeedNeitherDiskNorCatalogue) {
  EXPECT_EQ(refusal("/nowhere/a.ptx"), "Pro Tools sessions can't be read yet");
  EXPECT_EQ(refusal("/nowhere/a.PTF"), "Pro Tools sessions can't be read yet");
  EXPECT_EQ(refusal("/nowhere/notes.txt"), "Not a project file this build can read");
  EXPECT_EQ(refusal("/nowhere/noext"), "Not a project file this build can read");
  EXPECT_EQ(readable_session_daw("/nowhere/Song.RPP"), Daw::reaper);
  EXPECT_EQ(readable_session_daw("/nowhere/Song.logicx"), Daw::logic);
  EXPECT_FALSE(fs::exists(db_path));
}

TEST_F(CacheFixture, HitUntilTheSessionTimeChanges) {
  fs::path song = dir / "Song.rpp";
  test::write_file(dir / "a.wav", "x");
  test::write_file(song, "TEMPO 120\nFILE a.wav\n");
  set_mtime(song, 1000000);
  ParsedSession first = parse(song);
  EXPECT_EQ(first.tempo, 120.0);
  EXPECT_EQ(first.missing_media, 0u);
  EXPECT_EQ(pool.idle_count(), 1u);

  // A hit doesn't look at the media again, nor at the file's content.
  fs::remove(dir / "a.wav");
  test::write_file(song, "TEMPO 121\nFILE a.wav\n");
  set_mtime(song, 1000000);
  EXPECT_EQ(parse(song), first);

  // A second save within the same second that changed the size is a miss.
  test::write_file(song, "TEMPO 90\n");
  set_mtime(song, 1000000);
  EXPECT_EQ(parse(song).tempo, 90.0);

  // Any other time, earlier included, is a miss that overwrites the row.
  test::write_file(song, "TEMPO 80\n");
  set_mtime(song, 999000);
  ParsedSession second = parse(song);
  EXPECT_EQ(second.tempo, 80.0);
  EXPECT_EQ(rows(), 1);

  // Another text for the same file is another row.
  parse(dir.path() / "." / "Song.rpp");
  EXPECT_EQ(rows(), 2);

  // A session that can't be read any more keeps its row; the call fails.
  fs::remove(song);
  EXPECT_THROW(parse(song), Error);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(pool.idle_count(), 1u);
}

// A save later within the same second, of the same size, keeps the key; so a session is
// stored only when its reading began after its second was over, with a second's margin.
TEST_F(CacheFixture, ASessionSavedJustNowIsReadAgainUntilItsTimeSettles) {
  using std::chrono::system_clock;
  auto at = [](double secs) {
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(secs)));
  };
  for (auto [started, settled] : std::vector<std::pair<double, bool>>{
           {99.5, false}, {100.5, false}, {101.999, false}, {102.0, true}, {5000.0, true}}) {
    EXPECT_EQ(settled_for_cache(100, at(started)), settled) << started;
  }

  // A time not over yet: a save this second, or one dated by a file server whose clock is ahead.
  int64_t saved =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count() + 60;
  fs::path song = dir / "Song.rpp";
  test::write_file(song, "TEMPO 120\n");
  set_mtime(song, saved);
  EXPECT_EQ(parse(song).tempo, 120.0);
  EXPECT_EQ(rows(), 0);
  test::write_file(song, "TEMPO 121\n");
  set_mtime(song, saved);
  EXPECT_EQ(parse(song).tempo, 121.0);
  // Settled, it is stored and served.
  set_mtime(song, saved - 600);
  EXPECT_EQ(parse(song).tempo, 121.0);
  EXPECT_EQ(rows(), 1);
  test::write_file(song, "TEMPO 122\n");
  set_mtime(song, saved - 600);
  EXPECT_EQ(parse(song).tempo, 121.0);
}

TEST_F(CacheFixture, StoredRowsMustReadBackToCount) {
  fs::path song = dir / "Song.rpp";
  test::write_file(song, "TEMPO 100\n");
  set_mtime(song, 2000000);
  // Without trackNames (and with a stale tempo) the row still reads: a hit.
  put_row(song, 2000000,
          R"({"tempo":77,"media":[],"missingMedia":0,"plugins":[],"markers":[],"timeUnit":"seconds"})");
  EXPECT_EQ(parse(song).tempo, 77.0);
  // Without timeUnit the row is unreadable: a miss, and the row is rewritten.
  put_row(song, 2000000, R"({"tempo":77,"media":[],"missingMedia":0,"plugins":[],"markers":[]})");
  EXPECT_EQ(parse(song).tempo, 100.0);
  Connection db = open_catalogue(db_path);
  EXPECT_EQ(read_summary_json(*cached_summary_text(db, song.string(), 2000000, 10))->tempo, 100.0);
  // A row in the written form comes back byte for byte; one in another form (unescaped text,
  // keys in another order) comes back written again.
  auto text = [&] { return parse_session_cached(pool, db_path, song.string(), Daw::reaper); };
  const std::string written =
      R"({"tempo":60.0,"sampleRate":null,"trackCount":null,"trackNames":["Caf\u00e9"],"media":[],)"
      R"("missingMedia":0,"plugins":[],"markers":[],"timeUnit":"seconds"})";
  put_row(song, 2000000, written);
  EXPECT_EQ(text(), written);
  put_row(song, 2000000,
          R"({"timeUnit":"seconds","trackNames":["Caf)"
          "\xC3\xA9"
          R"("],"tempo":60,"media":[],"missingMedia":0,)"
          R"("plugins":[],"markers":[]})");
  EXPECT_EQ(text(), written);
  // A tempo that isn't finite is stored and returned as null.
  test::write_file(song, "TEMPO inf\n");
  set_mtime(song, 2000001);
  EXPECT_TRUE(summary_to_json(parse(song))["tempo"].is_null());  // read
  EXPECT_FALSE(parse(song).tempo);                               // cached
}

TEST_F(CacheFixture, BundlesAreDatedByTheirProjectData) {
  fs::path bundle = dir / "Song.logicx";
  fs::path data = bundle / "Alternatives/000/ProjectData";
  test::write_file(data, "x");
  test::write_file(bundle / "Resources/other", "x");
  set_mtime(data, 3000000);
  set_mtime(bundle, 5);
  EXPECT_EQ(session_time(bundle.string()), 3000000);
  set_mtime(bundle / "Resources/other", 4000000);
  EXPECT_EQ(session_time(bundle.string()), 3000000);
  EXPECT_EQ(session_time((dir / "missing.rpp").string()), 0);
}

}  // namespace
}  // namespace vellora
