/*
 * Drives a BlockWorker with and without its thread through the same calls: space() for room, then
 * commit() with the count really written, and finish() before the result is compared. One part
 * checks the samples that reach the consumer, the other the way of an exception from the consumer
 * to the caller.
 */
#include "core/audio/block_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vellora {
namespace {

TEST(BlockWorker, ConsumesEveryBlockInOrderAndPassesOnAFailure) {
  for (bool threaded : {true, false}) {
    std::vector<float> consumed;
    std::vector<float> sent;
    {
      BlockWorker worker([&](const float* s, std::size_t n) { consumed.insert(consumed.end(), s, s + n); },
                         1000, threaded);
      // Blocks of uneven sizes, some larger than a batch.
      for (std::size_t block = 0; block < 300; ++block) {
        // Block 0 is empty and block 28 has 1036 samples, more than the batch of 1000.
        std::size_t n = (block * 37) % 1500;
        float* out = worker.space(n + 8);
        // Each sample is its own index in the stream, so a lost, repeated or swapped one shows.
        for (std::size_t i = 0; i < n; ++i) out[i] = float(sent.size() + i);
        worker.commit(n);
        for (std::size_t i = 0; i < n; ++i) sent.push_back(float(sent.size()));
      }
      worker.finish();
      EXPECT_EQ(consumed, sent) << threaded;
    }

    // A consumer that fails: the caller hears of it, and dropping the worker doesn't hang.
    std::string error = "none";
    int calls = 0;
    try {
      BlockWorker failing(
          [&](const float*, std::size_t) {
            if (++calls > 2) throw std::runtime_error("disk full");
          },
          100, threaded);
      for (int block = 0; block < 1000; ++block) {
        float* out = failing.space(100);
        std::fill(out, out + 100, 0.5f);
        failing.commit(100);
      }
      failing.finish();
    } catch (const std::exception& e) {
      // Unwinding has destroyed the worker by now, so a destructor that hung would stop the test
      // before this line.
      error = e.what();
    }
    EXPECT_EQ(error, "disk full") << threaded;
    EXPECT_EQ(calls, 3) << "nothing is consumed after the failure";
  }
}

}  // namespace
}  // namespace vellora
