#pragma once
// The few threads that look at sessions while the media index's caller writes the runs looked
// at before. Internal to core/media.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora::media_detail {

// Sessions looked at in runs of this many: one run is looked at while the one before is written.
inline constexpr size_t kLookRun = 128;

// Threads looking at sessions ahead of the index: a few, as the machine allows, one core left
// for the caller, which writes the index and builds the answer. None for a short list.
unsigned look_threads(size_t sessions);

// Runs the jobs of one run at a time on a few threads while the caller goes on: `begin` hands
// them out, `finish` has the caller take the jobs not yet taken and returns once every job is
// done. Without threads, `finish` runs them all. Jobs must not throw.
class LookThreads {
 public:
  explicit LookThreads(unsigned threads);
  ~LookThreads();
  LookThreads(const LookThreads&) = delete;
  LookThreads& operator=(const LookThreads&) = delete;

  void begin(size_t count, std::function<void(size_t)> job);
  void finish();

 private:
  void take();
  void work();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  uint64_t run_ = 0;
  size_t busy_ = 0;
  std::function<void(size_t)> job_;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
};

}  // namespace vellora::media_detail
