#pragma once
// Collecting changed paths into batches: a batch runs after a quiet spell, is cut
// when changes keep coming, and passes run at a minimum rate so waiting work starts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <unordered_set>
#include <vector>

namespace vellora {

// The intervals of the watch loop; tests shorten them.
struct WatchTimings {
  // A batch is handled once no change has come for this long.
  std::chrono::milliseconds quiet{700};
  // A batch is cut this long after its first path even while changes keep coming.
  std::chrono::milliseconds batch_limit{3000};
  // A pass runs at least this often, so waiting backups still start.
  std::chrono::milliseconds max_pass_gap{30000};
  // A project is backed up automatically once it has not changed for this long.
  std::chrono::milliseconds backup_quiet{90000};

  bool operator==(const WatchTimings&) const = default;
};

// True for names the loop never looks at: temporary, peak, undo and backup files of
// DAWs and of Vellora, and the Finder's folder settings.
bool is_noise_file_name(const std::filesystem::path& path);

// Hashes paths by their native bytes.
struct PathHash {
  size_t operator()(const std::filesystem::path& p) const { return std::hash<std::string>()(p.native()); }
};

// The pending set of one watch thread and the times that decide when a pass runs.
class WatchBatch {
 public:
  using Clock = std::chrono::steady_clock;

  WatchBatch(WatchTimings timings, Clock::time_point start) : timings_(timings), last_pass_(start) {}

  // When the next wait for an event ends if nothing arrives.
  Clock::time_point wait_deadline(Clock::time_point now) const { return now + timings_.quiet; }

  // Adds the paths of one event (noise names dropped); true when a pass is due now.
  bool add(const std::vector<std::filesystem::path>& paths, Clock::time_point now);

  // Starts a pass: the pending paths, the set emptied, the batch start cleared.
  std::vector<std::filesystem::path> take(Clock::time_point now);

  // Marks a pass whose paths could not be handled: they stay pending for the next one.
  void keep(std::vector<std::filesystem::path> paths);

  bool empty() const { return pending_.empty(); }

 private:
  WatchTimings timings_;
  std::unordered_set<std::filesystem::path, PathHash> pending_;
  std::optional<Clock::time_point> batch_start_;
  Clock::time_point last_pass_;
};

}  // namespace vellora
