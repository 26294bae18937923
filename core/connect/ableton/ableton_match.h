#pragma once
// Which catalogued Live set is open in Live: Live's status names no file, so its track names,
// tempo and locators are compared with every catalogued set's.

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/connect/ableton/ableton_sets.h"
#include "core/connect/ableton/ableton_status.h"

namespace vellora {

class Connection;

// One candidate set that matched, with its scores.
struct LiveSetMatch {
  double score = 0.0;
  double track_score = 0.0;
  bool tempo_ok = false;
  const LiveSetSummary* summary = nullptr;
};

// The candidates whose track names overlap the status's enough (track score at least 0.6), one
// at a time and in the candidates' order; each candidate is scored only when reached, so a
// caller can stop early.
class LiveSetMatcher {
 public:
  LiveSetMatcher(std::span<const LiveSetSummary* const> candidates, TrackNameCounts status_counts,
                 std::optional<double> status_tempo, std::vector<std::string> status_locators);
  // The next match, or none when the candidates are used up.
  std::optional<LiveSetMatch> next();

 private:
  std::span<const LiveSetSummary* const> candidates_;
  size_t at_ = 0;
  TrackNameCounts counts_;
  uint32_t total_ = 0;
  std::optional<double> tempo_;
  std::vector<std::string> locators_;
};

// `status_locators` are already in the matcher's form (see `locator_keys`).
LiveSetMatcher match_live_sets(std::span<const LiveSetSummary* const> candidates,
                               TrackNameCounts status_counts, std::optional<double> status_tempo,
                               std::vector<std::string> status_locators);

// Highest score first; among equal scores the newest set first; otherwise the order kept.
void sort_live_set_matches(std::vector<LiveSetMatch>& matches);

// The last answer to which set is open, reused while Live's status stays the same.
struct LiveMatchCache {
  std::optional<std::string> signature;
  std::optional<std::string> path;
  bool confident = false;
  std::chrono::steady_clock::time_point at{};
};

// Catalogued sets' summaries by path; entries are replaced when a set's catalogue time
// changes and never removed.
using LiveSetSummaries = std::map<std::string, LiveSetSummary>;

// One text that changes whenever the status's track names, tempo or locator names change.
std::string live_status_signature(const AbletonStatus& status);

// Which set is open, and whether that is sure.
struct LiveSetGuess {
  std::optional<std::string> path;
  bool confident = false;
  // False while some catalogued sets are still being read: the guess is the best among those
  // read so far, never confident, and not kept in the cache, so the next round asks again.
  bool complete = true;
};

// Matches the status against every catalogued Live set (the sessions of "ableton" in `db`),
// newest first, with `sets` as the summaries made so far and `reader` making the missing ones off
// the caller's lock. Reuses `cache` for up to 59 whole seconds while the signature stays the
// same. Takes no lock and never blocks on a set being read.
LiveSetGuess identify_live_set(const AbletonStatus& status, Connection& db, LiveMatchCache& cache,
                               LiveSetSummaries& sets, LiveSetReader& reader,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vellora
