// The session search through the substring index gives exactly the rows, in the order and
// up to the limit, of the plain search that reads every session: compared on random
// catalogues and random queries, with rows written since the index was brought up to date,
// changed and removed rows behind it, and an index made again from scratch.
#include "core/catalog/search_index.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/catalog/projects.h"
#include "core/catalog/sessions.h"
#include "support/library_fixture.h"

namespace vellora {
namespace {

using test::CatalogueFixture;
using test::project_meta;
using test::session_row;

// Pieces of names chosen to meet at the edges of what LIKE and the index each fold: ASCII
// case, letters beyond ASCII that only the index folds (É/é, the Kelvin sign and K, ß), the
// LIKE wildcards and escape, quotes of the index's own query language, and spaces.
const std::vector<std::string> kPieces = {
    "mix", "Mix", "MIX", "song", "Song", "take", "TAKE",        "Épique", "épique", "école", "\u212A",
    "k",   "K",   "ß",   "SS",   "50%",  "a_b",  "back\\slash", "\"q\"",  "'",      " ",     "_",
    "%",   "x",   "Σ",   "σ",    "ab",   "Ab",   "v2",          "-",      "."};

std::string random_text(std::mt19937& rng, int pieces) {
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (int i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

// A piece of `text` from one character boundary to another, its ASCII letters' case flipped
// now and then.
std::string random_substring(std::mt19937& rng, const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  if (starts.size() < 2) return text;
  std::uniform_int_distribution<size_t> from(0, starts.size() - 2);
  size_t a = from(rng);
  std::uniform_int_distribution<size_t> to(a + 1, std::min(starts.size() - 1, a + 12));
  std::string out = text.substr(starts[a], starts[to(rng)] - starts[a]);
  if (rng() % 3 == 0) {
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

class RandomCatalogue {
 public:
  explicit RandomCatalogue(unsigned seed) : rng_(seed) {}

  void add_projects(Connection& db, int count) {
    for (int i = 0; i < count; ++i) {
      std::string id = "p" + std::to_string(projects_.size());
      ProjectMeta meta = project_meta(id, random_text(rng_, 2), random_text(rng_, 1));
      upsert_project(db, "/lib/" + id, meta, 1);
      projects_.push_back(id);
    }
  }

  void add_sessions(Connection& db, int count) {
    for (int i = 0; i < count; ++i) {
      std::string dir = "/lib/" + random_text(rng_, 1 + static_cast<int>(rng_() % 3));
      std::string path = dir + "/" + random_text(rng_, 1 + static_cast<int>(rng_() % 3)) +
                         std::to_string(serial_++) + (rng_() % 4 ? ".rpp" : ".als");
      std::optional<std::string> project;
      if (rng_() % 3 && !projects_.empty()) project = projects_[rng_() % projects_.size()];
      if (rng_() % 20 == 0) project = "missing-project";
      // Few distinct times, so ties of `modified` are many.
      upsert_session(db, session_row(path, static_cast<int64_t>(rng_() % 25), project), 1);
      paths_.push_back(path);
    }
  }

  // Renames, moves to other projects, removes, and records that change.
  void churn(Connection& db, int count) {
    for (int i = 0; i < count && !paths_.empty(); ++i) {
      size_t at = rng_() % paths_.size();
      switch (rng_() % 4) {
        case 0:
          delete_session(db, paths_[at]);
          paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 1:
          db.execute("UPDATE sessions SET name = ?1 WHERE path = ?2", random_text(rng_, 2), paths_[at]);
          break;
        case 2:
          db.execute("UPDATE sessions SET project_id = ?1 WHERE path = ?2",
                     projects_.empty() ? std::string("none") : projects_[rng_() % projects_.size()],
                     paths_[at]);
          break;
        default:
          if (!projects_.empty()) {
            std::string id = projects_[rng_() % projects_.size()];
            upsert_project(db, "/lib/" + id, project_meta(id, random_text(rng_, 2), random_text(rng_, 1)), 1);
          }
      }
    }
  }

  // A query: a piece of a stored name, folder or record, or made-up text.
  std::string query() {
    switch (rng_() % 4) {
      case 0:
        return random_text(rng_, 1 + static_cast<int>(rng_() % 3));
      case 1:
        if (!projects_.empty()) return random_substring(rng_, random_text(rng_, 2));
        [[fallthrough]];
      default:
        if (paths_.empty()) return "mix";
        return random_substring(rng_, paths_[rng_() % paths_.size()]);
    }
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> projects_;
  std::vector<std::string> paths_;
  int serial_ = 0;
};

void expect_same_results(Connection& db, RandomCatalogue& catalogue, int queries, const char* state) {
  const std::vector<std::optional<std::string>> daws = {std::nullopt, "reaper", "ableton"};
  const std::vector<uint32_t> limits = {1, 7, 60, 400};
  for (int i = 0; i < queries; ++i) {
    std::string text = catalogue.query();
    if (catalogue.rng()() % 5 == 0) text = "  " + text + " ";
    auto daw = daws[catalogue.rng()() % daws.size()];
    uint32_t limit = limits[catalogue.rng()() % limits.size()];
    ASSERT_EQ(search_sessions_query(db, text, daw, limit), search_sessions_plain(db, text, daw, limit))
        << state << ": query \"" << text << "\", limit " << limit;
  }
}

TEST(SearchIndex, GivesThePlainSearchsRowsOrderAndLimit) {
  for (unsigned seed : {1u, 2u, 3u}) {
    CatalogueFixture f;
    RandomCatalogue catalogue(seed);
    catalogue.add_projects(f.db, 30);
    catalogue.add_sessions(f.db, 400);
    expect_same_results(f.db, catalogue, 150, "rows not yet in the index");
    refresh_search_index(f.db);
    expect_same_results(f.db, catalogue, 150, "index up to date");
    catalogue.churn(f.db, 200);
    catalogue.add_sessions(f.db, 50);
    expect_same_results(f.db, catalogue, 150, "changed rows, some in the index");
    refresh_search_index(f.db);
    expect_same_results(f.db, catalogue, 150, "changed rows, index refreshed");
  }
}

TEST(SearchIndex, IndexGrownPastItsRowsIsMadeAgain) {
  CatalogueFixture f;
  RandomCatalogue catalogue(7);
  catalogue.add_projects(f.db, 5);
  catalogue.add_sessions(f.db, 300);
  refresh_search_index(f.db);
  // Every rename leaves the old entry behind.
  for (int round = 0; round < 5; ++round) {
    f.db.execute("UPDATE sessions SET name = name || 'x'");
    refresh_search_index(f.db);
  }
  auto entries = [&] {
    auto q = f.db.prepare("SELECT COUNT(*) FROM session_search");
    q.step();
    return q.column_int64(0);
  };
  EXPECT_LE(entries(), 2 * 300 + 1000);
  for (int round = 0; round < 3; ++round) {
    f.db.execute("UPDATE sessions SET name = name || 'y'");
    refresh_search_index(f.db);
  }
  EXPECT_LE(entries(), 2 * 300 + 1000);
  expect_same_results(f.db, catalogue, 100, "after the index was made again");
}

// More rows than one short step are moved by the background refresher, with a connection of
// its own, while this one keeps writing and searching; rows written meanwhile are taken too.
TEST(SearchIndex, LargeRefreshRunsInTheBackground) {
  CatalogueFixture f;
  RandomCatalogue catalogue(11);
  catalogue.add_projects(f.db, 20);
  f.db.execute_batch("BEGIN");
  catalogue.add_sessions(f.db, 4500);
  f.db.execute_batch("COMMIT");
  auto pending = [&] {
    auto q = f.db.prepare("SELECT COUNT(*) FROM search_pending");
    q.step();
    return q.column_int64(0);
  };
  refresh_search_index_soon(f.db);
  catalogue.add_sessions(f.db, 30);
  refresh_search_index_soon(f.db);
  expect_same_results(f.db, catalogue, 60, "while the refresher runs");
  ASSERT_TRUE(wait_for_search_index_refresher(std::chrono::minutes(2)));
  EXPECT_EQ(pending(), 0);
  expect_same_results(f.db, catalogue, 60, "after the background refresh");
  // A few rows are taken at once, without the refresher.
  catalogue.add_sessions(f.db, 5);
  refresh_search_index_soon(f.db);
  EXPECT_EQ(pending(), 0);
}

// Another writer holding the catalogue a little past the busy timeout, as under a heavy scan,
// delays the refresh; it isn't given up.
TEST(SearchIndex, ARefreshWaitsOutALockAnotherWriterHolds) {
  CatalogueFixture f;
  RandomCatalogue catalogue(5);
  catalogue.add_sessions(f.db, 20);
  f.db.set_busy_timeout(std::chrono::milliseconds(0));
  Connection holder = open_catalogue(f.dir / "index.sqlite");
  holder.execute_batch("BEGIN IMMEDIATE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder.execute_batch("COMMIT");
  });
  EXPECT_NO_THROW(refresh_search_index(f.db));
  release.join();
  auto q = f.db.prepare("SELECT COUNT(*) FROM search_pending");
  q.step();
  EXPECT_EQ(q.column_int64(0), 0);
}

TEST(SearchIndex, TrigramQueries) {
  struct Case {
    std::string text;
    std::optional<std::string> query;
  };
  const std::vector<Case> cases = {
      {"ab", std::nullopt},     {"é!", std::nullopt},
      {"abc", "\"abc\""},       {"abcd", "\"abc\" AND \"bcd\""},
      {"aaaa", "\"aaa\""},      {"a\"b", "\"a\"\"b\""},
      {"Épi", "\"Épi\""},       {std::string("ab\0c", 4), std::nullopt},
      {"ab\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trigram_query(c.text), c.query) << c.text;
  // A long text is asked for by at most two dozen trigrams, its last one among them.
  std::string long_text(200, 'a');
  long_text += "xyz";
  auto query = trigram_query(long_text);
  ASSERT_TRUE(query);
  EXPECT_NE(query->find("\"xyz\""), std::string::npos);
}

}  // namespace
}  // namespace vellora
