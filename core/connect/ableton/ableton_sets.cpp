#include "core/connect/ableton/ableton_sets.h"

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/error.h"
#include "core/base/text.h"
#include "core/daw/daw.h"
#include "core/parse/dispatch.h"

namespace vellora {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Consumes one or more ASCII digits from the front of `text`.
bool take_digits(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && is_ascii_digit(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

bool take_word(std::string_view& text, std::string_view lower_word) {
  if (text.size() < lower_word.size() ||
      !ascii_equal_ignoring_case(text.substr(0, lower_word.size()), lower_word))
    return false;
  text.remove_prefix(lower_word.size());
  return true;
}

}  // namespace

// Matches "(digits[- ]?)?(audio|midi|group|return)( digits)?" over the whole name, ignoring
// ASCII letter case; written out by hand because it runs for every track name of every set.
bool is_default_track_name(std::string_view name) {
  auto rest_is_default = [](std::string_view rest) {
    bool word = false;
    for (std::string_view candidate : {"audio", "midi", "group", "return"}) {
      if (take_word(rest, candidate)) {
        word = true;
        break;
      }
    }
    if (!word) return false;
    if (rest.empty()) return true;
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
    return take_digits(rest) && rest.empty();
  };
  if (rest_is_default(name)) return true;
  std::string_view rest = name;
  if (!take_digits(rest)) return false;
  if (rest_is_default(rest)) return true;
  // The digits may be followed by one "-" or blank before the word; trying the shorter digit
  // prefixes is not needed, since the word never starts with a digit.
  if (!rest.empty() && (rest.front() == '-' || rest.front() == ' ')) return rest_is_default(rest.substr(1));
  return false;
}

TrackNameCounts track_name_counts(const std::vector<std::string>& names) {
  TrackNameCounts counts;
  for (const std::string& name : names) {
    std::string trimmed = trim(name);
    if (is_default_track_name(trimmed)) continue;
    ++counts[to_lower(trimmed)];
  }
  return counts;
}

std::vector<std::string> locator_keys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    std::string key = to_lower(trim(name));
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

LiveSetSummary keyed_live_set(LiveSetSummary summary) {
  LiveSetSummary::Keys keys;
  keys.tracks = track_name_counts(summary.track_names);
  for (const auto& [name, count] : keys.tracks) keys.track_total += count;
  keys.locators = locator_keys(summary.locator_names);
  summary.keys = std::move(keys);
  return summary;
}

LiveSetSummary read_live_set_summary(const std::string& path, int64_t modified) {
  ParsedSession parsed = parse_session_file(Daw::ableton, path);
  LiveSetSummary summary;
  summary.path = path;
  summary.modified = modified;
  summary.tempo = parsed.tempo;
  summary.track_names = std::move(parsed.track_names);
  for (Marker& marker : parsed.markers) summary.locator_names.push_back(std::move(marker.name));
  return keyed_live_set(std::move(summary));
}

struct LiveSetReader::Shared {
  mutable std::mutex mutex;
  std::deque<LiveSetToRead> queue;
  std::optional<LiveSetToRead> reading;
  std::vector<LiveSetSummary> read;
  std::map<std::string, int64_t> failed;
  bool running = false;
};

namespace {

void read_queued_sets(const std::shared_ptr<LiveSetReader::Shared>& shared) {
  while (true) {
    LiveSetToRead next;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->queue.empty()) {
        shared->running = false;
        shared->reading.reset();
        return;
      }
      next = std::move(shared->queue.front());
      shared->queue.pop_front();
      shared->reading = next;
    }
    std::optional<LiveSetSummary> summary;
    try {
      summary = read_live_set_summary(next.path, next.modified);
    } catch (const std::exception&) {
      // An unreadable set is left out of the matching and read again at the next one.
    }
    std::lock_guard lock(shared->mutex);
    shared->reading.reset();
    if (summary) {
      shared->failed.erase(next.path);
      shared->read.push_back(std::move(*summary));
    } else {
      shared->failed[next.path] = next.modified;
    }
  }
}

}  // namespace

LiveSetReader::LiveSetReader() : shared_(std::make_shared<Shared>()) {}

void LiveSetReader::request(std::vector<LiveSetToRead> sets) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue.clear();
  for (LiveSetToRead& set : sets) {
    const auto& reading = shared_->reading;
    if (reading && reading->path == set.path && reading->modified == set.modified) continue;
    shared_->queue.push_back(std::move(set));
  }
  if (shared_->queue.empty() || shared_->running) return;
  shared_->running = true;
  // Detached like every background thread here; it holds the queue, never the caller's state.
  std::thread([shared = shared_] { read_queued_sets(shared); }).detach();
}

std::vector<LiveSetSummary> LiveSetReader::take_read() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->read, {});
}

std::map<std::string, int64_t> LiveSetReader::failures() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failed;
}

bool LiveSetReader::idle() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->running;
}

}  // namespace vellora
