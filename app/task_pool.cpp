#include "app/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/threads.h"

namespace vellora {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  size_t keep;
  std::chrono::milliseconds idle_timeout;
  bool stopping = false;
};

namespace {

void worker(std::shared_ptr<TaskPool::Shared> s);

}  // namespace

TaskPool::TaskPool(size_t keep, std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()) {
  shared_->keep = keep;
  shared_->idle_timeout = idle_timeout;
}

TaskPool::~TaskPool() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
}

void TaskPool::submit(std::function<void()> task) {
  bool grow = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    // Every idle thread already has a queued task waiting for it: start one more.
    if (shared_->idle < shared_->queue.size()) {
      ++shared_->threads;
      grow = true;
    }
  }
  if (grow) {
    auto s = shared_;
    spawn_detached([s] { worker(s); });
  } else {
    shared_->wake.notify_one();
  }
}

size_t TaskPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

size_t TaskPool::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

namespace {

void worker(std::shared_ptr<TaskPool::Shared> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (s->queue.empty()) {
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->wake.wait_for(lock, s->idle_timeout, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      if (!woke && s->threads > s->keep) break;
      continue;
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Every task settles its own call (the dispatcher turns failures into rejections);
      // whatever still escapes must not end the worker thread.
    }
    task = nullptr;
    lock.lock();
  }
  --s->threads;
}

}  // namespace

}  // namespace vellora
