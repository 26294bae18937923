#include "core/connect/ableton/ableton_match.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdio>
#include <filesystem>

#include "core/base/sqlite.h"

namespace vellora {
namespace {

// Matches whose track names overlap less than this are no candidates at all.
constexpr double kMinTrackScore = 0.6;
// A best match needs at least this track score to be trusted.
constexpr double kConfidentTrackScore = 0.85;
// A match in another folder within this of the best makes the best one unsure.
constexpr double kUniqueMargin = 0.1;
// Tempos closer than this are the same tempo.
constexpr double kSameTempo = 0.01;
// A cached answer serves for at most this many whole seconds.
constexpr std::chrono::seconds::rep kCacheSeconds = 59;

uint32_t overlap(const TrackNameCounts& a, const TrackNameCounts& b) {
  uint32_t total = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (i->first < j->first) {
      ++i;
    } else if (j->first < i->first) {
      ++j;
    } else {
      total += std::min(i->second, j->second);
      ++i;
      ++j;
    }
  }
  return total;
}

std::string parent_text(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// The catalogued Live sets, newest first (equal times in the catalogue's order): only the two
// columns the matching needs, read through the DAW's index, since this runs under the
// connections lock at every matching.
std::vector<LiveSetToRead> catalogued_live_sets(Connection& db) {
  auto statement =
      db.prepare("SELECT path, modified FROM sessions WHERE daw = 'ableton' ORDER BY modified DESC");
  std::vector<LiveSetToRead> rows;
  while (statement.step()) rows.push_back({statement.column_text(0), statement.column_int64(1)});
  return rows;
}

void append_field(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

}  // namespace

LiveSetMatcher::LiveSetMatcher(std::span<const LiveSetSummary* const> candidates,
                               TrackNameCounts status_counts, std::optional<double> status_tempo,
                               std::vector<std::string> status_locators)
    : candidates_(candidates),
      counts_(std::move(status_counts)),
      tempo_(status_tempo),
      locators_(std::move(status_locators)) {
  for (const auto& [name, count] : counts_) total_ += count;
}

std::optional<LiveSetMatch> LiveSetMatcher::next() {
  while (at_ < candidates_.size()) {
    const LiveSetSummary& candidate = *candidates_[at_++];
    std::optional<LiveSetSummary::Keys> made;
    const LiveSetSummary::Keys* keys = candidate.keys ? &*candidate.keys : nullptr;
    if (!keys) {
      made = keyed_live_set(LiveSetSummary{.track_names = candidate.track_names,
                                           .locator_names = candidate.locator_names})
                 .keys;
      keys = &*made;
    }
    uint32_t larger = std::max(total_, keys->track_total);
    uint32_t smaller = std::min(total_, keys->track_total);
    // The overlap is at most the smaller total, so this bound rules most sets out unread.
    if (smaller == 0 || static_cast<double>(smaller) / larger < kMinTrackScore) continue;
    double track_score = static_cast<double>(overlap(counts_, keys->tracks)) / larger;
    if (track_score < kMinTrackScore) continue;

    bool tempo_ok = !(tempo_ && candidate.tempo && std::fabs(*tempo_ - *candidate.tempo) >= kSameTempo);
    double locator_score;
    if (locators_.empty()) {
      locator_score = keys->locators.empty() ? 1.0 : 0.0;
    } else {
      size_t found = 0;
      for (const std::string& name : locators_) {
        if (std::find(keys->locators.begin(), keys->locators.end(), name) != keys->locators.end()) ++found;
      }
      locator_score =
          static_cast<double>(found) / static_cast<double>(std::max(locators_.size(), keys->locators.size()));
    }
    double score = 0.8 * track_score + (tempo_ok ? 0.1 : 0.0) + 0.1 * locator_score;
    return LiveSetMatch{score, track_score, tempo_ok, &candidate};
  }
  return std::nullopt;
}

LiveSetMatcher match_live_sets(std::span<const LiveSetSummary* const> candidates,
                               TrackNameCounts status_counts, std::optional<double> status_tempo,
                               std::vector<std::string> status_locators) {
  return LiveSetMatcher(candidates, std::move(status_counts), status_tempo, std::move(status_locators));
}

void sort_live_set_matches(std::vector<LiveSetMatch>& matches) {
  std::stable_sort(matches.begin(), matches.end(), [](const LiveSetMatch& a, const LiveSetMatch& b) {
    auto order = std::strong_order(a.score, b.score);
    if (order != 0) return order > 0;
    return a.summary->modified > b.summary->modified;
  });
}

std::string live_status_signature(const AbletonStatus& status) {
  std::string out = "tracks " + std::to_string(status.tracks.size()) + "\n";
  for (const std::string& name : status.tracks) append_field(out, name);
  if (status.tempo) {
    char bits[32];
    std::snprintf(bits, sizeof bits, "\ntempo %016llx\n",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(*status.tempo)));
    out += bits;
  } else {
    out += "\nno tempo\n";
  }
  out += "locators " + std::to_string(status.locators.size()) + "\n";
  for (const Locator& locator : status.locators) append_field(out, locator.name);
  return out;
}

LiveSetGuess identify_live_set(const AbletonStatus& status, Connection& db, LiveMatchCache& cache,
                               LiveSetSummaries& sets, LiveSetReader& reader,
                               std::chrono::steady_clock::time_point now) {
  std::string signature = live_status_signature(status);
  if (cache.signature == signature &&
      std::chrono::duration_cast<std::chrono::seconds>(now - cache.at).count() <= kCacheSeconds) {
    return {cache.path, cache.confident, true};
  }
  auto remember = [&](LiveSetGuess guess) {
    cache.signature = std::move(signature);
    cache.path = guess.path;
    cache.confident = guess.confident;
    cache.at = now;
    return guess;
  };

  TrackNameCounts counts = track_name_counts(status.tracks);
  uint32_t total = 0;
  for (const auto& [name, count] : counts) total += count;
  // One name (or none) that isn't Live's default says nothing about which set this is.
  if (total < 2) return remember({});

  std::vector<LiveSetToRead> rows;
  try {
    rows = catalogued_live_sets(db);
  } catch (const std::exception&) {
    // No catalogue answer: no candidates this time.
  }

  for (LiveSetSummary& summary : reader.take_read()) {
    std::string path = summary.path;
    sets.insert_or_assign(std::move(path), std::move(summary));
  }
  std::vector<const LiveSetSummary*> candidates;
  candidates.reserve(rows.size());
  std::vector<LiveSetToRead> unread, failed;
  std::map<std::string, int64_t> failures = reader.failures();
  for (LiveSetToRead& row : rows) {
    auto it = sets.find(row.path);
    if (it != sets.end() && it->second.modified == row.modified) {
      candidates.push_back(&it->second);
    } else if (auto it = failures.find(row.path); it != failures.end() && it->second == row.modified) {
      failed.push_back(std::move(row));
    } else {
      unread.push_back(std::move(row));
    }
  }
  bool complete = unread.empty();
  // The reader is handed work only once it has finished what it has, so a round while sets are
  // being read costs no queue rebuilding. Sets that failed to read are left out of this
  // matching and read again in the background once per matching.
  if (reader.idle()) {
    if (!complete) {
      reader.request(std::move(unread));
    } else if (!failed.empty()) {
      reader.request(std::move(failed));
    }
  }

  std::vector<std::string> locator_names;
  for (const Locator& locator : status.locators) locator_names.push_back(locator.name);
  LiveSetMatcher matcher =
      match_live_sets(candidates, std::move(counts), status.tempo, locator_keys(locator_names));
  std::vector<LiveSetMatch> matches;
  while (auto match = matcher.next()) matches.push_back(*match);
  if (matches.size() > 1) sort_live_set_matches(matches);

  LiveSetGuess guess;
  if (!matches.empty()) {
    const LiveSetMatch& best = matches.front();
    std::string folder = parent_text(best.summary->path);
    bool unique = true;
    for (size_t i = 1; i < matches.size(); ++i) {
      if (parent_text(matches[i].summary->path) == folder) continue;
      unique = best.score - kUniqueMargin > matches[i].score;
      break;
    }
    guess.path = best.summary->path;
    guess.confident = unique && best.tempo_ok && best.track_score >= kConfidentTrackScore;
  }
  if (!complete) {
    guess.confident = false;
    guess.complete = false;
    return guess;
  }
  return remember(guess);
}

}  // namespace vellora
