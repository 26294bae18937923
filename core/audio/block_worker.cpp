#include "core/audio/block_worker.h"

#include <system_error>

namespace vellora {

namespace {

// Batches waiting for the worker at most: enough to ride out the caller's uneven pace.
constexpr std::size_t kMaxQueued = 4;

}  // namespace

BlockWorker::BlockWorker(Consume consume, std::size_t batch_samples, bool threaded)
    : consume_(std::move(consume)), batch_samples_(batch_samples) {
  // A batch passes its mark by at most one block; the room for that saves growing it.
  filling_.reserve(2 * batch_samples_);
  if (!threaded) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: batches are consumed in the caller's thread.
  }
}

BlockWorker::~BlockWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();  // an unfinished chain's batches are no longer wanted
  }
  changed_.notify_all();
  thread_.join();
}

float* BlockWorker::space(std::size_t count) {
  std::size_t start = filling_.size();
  filling_.resize(start + count);
  reserved_ = count;
  return filling_.data() + start;
}

void BlockWorker::commit(std::size_t count) {
  filling_.resize(filling_.size() - reserved_ + count);
  reserved_ = 0;
  if (filling_.size() >= batch_samples_) hand_over();
}

void BlockWorker::hand_over() {
  if (filling_.empty()) return;
  if (!thread_.joinable()) {
    consume_(filling_.data(), filling_.size());
    filling_.clear();
    return;
  }
  std::vector<float> next;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  changed_.notify_all();
  next.clear();
  next.reserve(2 * batch_samples_);
  filling_ = std::move(next);
}

void BlockWorker::finish() {
  hand_over();
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void BlockWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    std::vector<float> batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    std::exception_ptr failed;
    try {
      consume_(batch.data(), batch.size());
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    if (failed) {
      failure_ = failed;
      queue_.clear();
    }
    batch.clear();
    spare_.push_back(std::move(batch));
    changed_.notify_all();
    if (failed) {
      // Nothing more is consumed; the caller learns of the failure at its next call.
      changed_.wait(lock, [&] { return closing_; });
      return;
    }
  }
}

}  // namespace vellora
