#pragma once
// The pool that runs asynchronous commands. It starts a new thread whenever every thread is
// busy, so a long job (a delivery, a render waiting on a DAW) never holds up a short one,
// and lets threads beyond a small core end after they have been idle a while.

#include <chrono>
#include <functional>
#include <memory>

namespace vellora {

// A growing pool of detached worker threads.
class TaskPool {
 public:
  // `keep` threads stay once started; the others end after `idle_timeout` without work.
  explicit TaskPool(size_t keep = 2, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; a task's exceptions are its own business and are dropped here.
  void submit(std::function<void()> task);

  // Threads alive right now, and how many of them wait for work.
  size_t thread_count() const;
  size_t idle_count() const;

  // The queue and counters the worker threads share with the pool.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vellora
