#pragma once
// Lines a peer writes to a pipe, read on a thread of their own so that whoever waits for them
// can give up at a deadline. What a peer may have held is bounded: a peer that writes more than
// that is cut off rather than let the program grow.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellora {

// How much of a peer's output is kept. The defaults fit a peer that answers in short lines;
// one whose answers run long (a track list) raises them.
struct LineLimits {
  // The longest line; a longer one ends the reading.
  size_t max_line = 1u << 20;
  // What may be held at once, in lines and in bytes: the lines waiting to be taken plus those
  // taken since the receiver began its current exchange (an answer still being gathered).
  size_t max_lines = 10000;
  size_t max_bytes = 8u << 20;
};

// The meeting point of one reader thread and its receiver.
class LineChannel {
 public:
  explicit LineChannel(LineLimits limits) : limits_(limits) {}

  // Receiver's side.
  // The next line, waiting until `deadline`; none when the deadline passes or the reading ended.
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline);
  // The lines taken so far are done with: they no longer count against the limits.
  void begin_exchange();
  // True once the peer wrote more than the limits allow; the reading has ended then.
  bool flooded();
  // True once the peer wrote a line that isn't UTF-8 text; the reading has ended then.
  bool garbled();
  // Whether the reading ends by `deadline` (at once when it has ended).
  bool ended_within(std::chrono::steady_clock::time_point deadline);
  // The receiver is gone: the reader stops at its next look, and what waits is dropped.
  void drop();

  // Reader's side.
  // Queues one line; false when the reader must stop (dropped, or the line was one too many).
  bool put(std::string line);
  // The peer wrote a line longer than the limit.
  void overflow();
  // The peer wrote a line that isn't UTF-8 text.
  void garble();
  bool dropped();
  // No more lines will come.
  void end();
  size_t max_line() const { return limits_.max_line; }

 private:
  const LineLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  size_t held_lines_ = 0;
  size_t held_bytes_ = 0;
  bool ended_ = false;
  bool flooded_ = false;
  bool garbled_ = false;
  bool dropped_ = false;
};

// The reader thread's body: reads `fd` through a small buffer line by line into `channel`, with
// the line feed and a carriage return before it removed, until end of file, a read error, a line
// that isn't UTF-8 (then garbled) or is longer than the limit (then flooded), too much held, or
// the channel being dropped; then closes `fd` and ends the channel. A poll with a time-out lets a dropped
// channel's reader end even while something else keeps the pipe's other end open.
void read_lines(int fd, std::shared_ptr<LineChannel> channel);

}  // namespace vellora
