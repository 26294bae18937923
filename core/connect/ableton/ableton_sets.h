#pragma once
// Catalogued Live sets as the open-set matcher sees them, and the reader that makes their
// summaries on a thread of its own, so the connection monitor never parses sets while it holds
// the connections lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Non-default track names, trimmed and lower-cased, with how often each occurs.
using TrackNameCounts = std::map<std::string, uint32_t>;

// True for the names Live gives new tracks ("Audio", "1-Audio", "2 MIDI", "MIDI 3",
// "3-Group", "Return 2", in any letter case), which say nothing about which set is open.
bool is_default_track_name(std::string_view trimmed_name);

// Each name trimmed of Unicode white space; default names left out; the rest counted in lower
// case (an empty name under the empty key).
TrackNameCounts track_name_counts(const std::vector<std::string>& names);

// Locator names as the matcher compares them: trimmed, lower-cased, empty ones left out,
// duplicates and order kept.
std::vector<std::string> locator_keys(const std::vector<std::string>& names);

// One catalogued Live set.
struct LiveSetSummary {
  std::string path{};
  std::optional<double> tempo{};
  std::vector<std::string> track_names{};
  std::vector<std::string> locator_names{};
  int64_t modified = 0;  // the catalogue's modification time it was made from

  // The names in the matcher's form, made once by `keyed_live_set`, so matching a set again
  // does no text work. A summary without them is keyed when the matcher reaches it.
  struct Keys {
    TrackNameCounts tracks;
    uint32_t track_total = 0;
    std::vector<std::string> locators;
  };
  std::optional<Keys> keys{};
};

// `summary` with its keys made.
LiveSetSummary keyed_live_set(LiveSetSummary summary);

// Reads the Live set at `path` into a keyed summary dated `modified`; throws Error when the
// file can't be read as a Live set.
LiveSetSummary read_live_set_summary(const std::string& path, int64_t modified);

// A catalogued set whose summary is wanted.
struct LiveSetToRead {
  std::string path;
  int64_t modified = 0;
};

// Makes summaries on a detached thread of its own, started when there is work and ending when
// there is none. The thread shares only this object's queue with its callers, behind its own
// lock, so the reader may outlive the state that asked.
class LiveSetReader {
 public:
  LiveSetReader();

  // Replaces the queue with `sets`, read in this order; a set being read now is not queued again.
  void request(std::vector<LiveSetToRead> sets);
  // The summaries read since the last call.
  std::vector<LiveSetSummary> take_read();
  // The sets that failed to read, by path, with the modification time they failed at; a set
  // leaves the list once it is read.
  std::map<std::string, int64_t> failures() const;
  // True when nothing is queued or being read.
  bool idle() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vellora
