/*
 * Worker threads sleep until `begin` publishes a run under the mutex, then draw job numbers from
 * one atomic counter, as the caller does in `finish`. The job and its count are read outside the
 * lock while jobs are drawn, so each `begin` needs its `finish` before the next one.
 */
#include "core/media/look_threads.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "core/base/cores.h"

namespace vellora::media_detail {

unsigned look_threads(size_t sessions) {
  if (sessions <= kLookRun) return 0;
  unsigned cores = usable_cores();
  return std::clamp(cores > 1 ? cores - 1 : 0u, 0u, 3u);
}

LookThreads::LookThreads(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned n = 0; n < threads; ++n) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: those started, or the caller alone, do the looking.
      break;
    }
  }
}

LookThreads::~LookThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  for (auto& worker : workers_) worker.join();
}

void LookThreads::begin(size_t count, std::function<void(size_t)> job) {
  std::lock_guard lock(mutex_);
  job_ = std::move(job);
  count_ = count;
  next_.store(0);
  // Counts workers, not jobs: one that wakes late and finds no job left still has to check in
  // before `finish` returns.
  busy_ = workers_.size();
  ++run_;
  if (!workers_.empty()) wake_.notify_all();
}

void LookThreads::finish() {
  take();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
}

void LookThreads::take() {
  // Each thread overshoots once: 2 jobs drawn by 3 threads leave the counter at 5.
  for (size_t n; (n = next_.fetch_add(1)) < count_;) job_(n);
}

void LookThreads::work() {
  (void)pthread_setname_np(pthread_self(), "media-look");
  std::unique_lock lock(mutex_);
  for (uint64_t seen = 0;;) {
    wake_.wait(lock, [&] { return stopping_ || run_ != seen; });
    if (stopping_) return;
    seen = run_;
    lock.unlock();
    take();
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace vellora::media_detail
