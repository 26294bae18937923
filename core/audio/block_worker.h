#pragma once
// A stage of an audio chain that runs on a thread of its own: the chain writes blocks of
// samples into the worker's batch and goes on with the next block while the worker consumes the
// batch (meters it, encodes it). Batches are consumed whole, in order, so the outcome is the one
// of consuming every block in the caller's thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora {

// Consumes blocks of interleaved samples on its own thread, a batch of about `batch_samples`
// samples at a time; at most a few batches wait, so a slow consumer holds the caller back rather
// than filling memory. When `threaded` is false, or the system gives no thread, batches are
// consumed in the caller's thread as they fill. A failure of the consumer is thrown to the caller
// at its next call; what is still queued is then dropped.
class BlockWorker {
 public:
  using Consume = std::function<void(const float* samples, std::size_t count)>;

  BlockWorker(Consume consume, std::size_t batch_samples, bool threaded);
  ~BlockWorker();
  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;

  // Room for `count` more samples at the end of the batch being filled, valid until `commit`.
  float* space(std::size_t count);
  // The `count` samples of the last `space` are written; a full batch goes to the worker.
  void commit(std::size_t count);
  // Hands over what is left and waits until everything is consumed.
  void finish();

 private:
  void hand_over();
  void run();

  Consume consume_;
  std::size_t batch_samples_;
  std::vector<float> filling_;
  std::size_t reserved_ = 0;  // samples of `filling_` given out by `space`, not yet committed
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;  // batches waiting, oldest first
  std::vector<std::vector<float>> spare_;
  bool busy_ = false;  // the worker is consuming a batch taken off the queue
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace vellora
